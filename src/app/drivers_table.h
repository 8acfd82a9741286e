#pragma once
// The drivers table of the preferences sheet: one row per catalogue driver, a checkbox that
// records whether it should be loaded, its description and how it stands (read again every
// second while the table shows: a driver that ends is started again on its own).

#include "Common/view_binding.h"
#include "app/drivers_controller.h"

#include <QTableWidget>
#include <QTimer>

namespace zeta::app {

class DriversTable final : public QTableWidget, public DriversView {
    Q_OBJECT
public:
    explicit DriversTable(DriversController& controller, QWidget* parent = nullptr);

    void reloadDrivers() override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void itemToggled(QTableWidgetItem* item);
    void refreshStates();
    void showState(int row, const DriverState& state);

    DriversController& controller_;
    zeta::common::ViewBinding<&DriversController::setView> binding_{controller_};
    bool filling_ = false;
    QTimer* refresh_;
};

} // namespace zeta::app
