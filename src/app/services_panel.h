#pragma once
// The services panel of the preferences sheet: Bonjour services found and servers entered by
// host and port, with fields and buttons to add and remove entered servers.

#include "Common/view_binding.h"
#include "app/services_controller.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;

namespace zeta::app {

class ServicesPanel final : public QWidget, public ServicesView {
    Q_OBJECT
public:
    explicit ServicesPanel(ServicesController& controller, QWidget* parent = nullptr);

    void reloadServices() override;
    void setRemoveEnabled(bool enabled) override;
    void setHostText(const std::string& text) override;
    void setPortText(const std::string& text) override;
    void showEntryError(const std::string& text) override;

    QListWidget* servicesTableView() const { return list_; }
    QLineEdit* hostnameField() const { return host_; }
    QLineEdit* portField() const { return port_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* removeButton() const { return remove_; }
    QLabel* entryErrorLabel() const { return error_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rowClicked(int row);
    // Reads the rows' texts again in place (a server's state changes on its own), keeping
    // the selection.
    void refreshRows();

    ServicesController& controller_;
    zeta::common::ViewBinding<&ServicesController::setView> binding_{controller_};
    QListWidget* list_;
    QLineEdit* host_;
    QLineEdit* port_;
    QPushButton* add_;
    QPushButton* remove_;
    QLabel* error_;
    QTimer* refresh_;
};

} // namespace zeta::app
