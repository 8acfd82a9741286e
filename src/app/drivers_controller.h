#pragma once
// DriversController: the drivers table of the preferences sheet. Ticking a row only records
// the wish; applyDriverStates() (after OK) loads the drivers newly wanted and unloads those no
// longer wanted, and starts again a ticked driver that ended and is no longer started again
// on its own. Rows follow the catalogue's display order; each says how its driver stands.

#include "Common/base_controller.h"
#include "Common/main_hop.h"
#include "app/indigo_admin.h"

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace zeta::app {

class DriversView {
public:
    virtual ~DriversView() = default;
    virtual void reloadDrivers() = 0;
};

struct DriverState {
    std::string brief;    // a word or two for the table's cell; empty for a driver not loaded
    std::string sentence; // the whole of it: how it ended, and what OK does
    bool failed = false;  // ended, and not started again until OK
    bool operator==(const DriverState&) const = default;
};

class DriversController : public BaseController {
public:
    explicit DriversController(std::shared_ptr<IndigoAdmin> admin) : admin_(std::move(admin)) {}

    void setView(DriversView* view) { view_ = view; }

    void addDriver(const std::shared_ptr<INDIGO::Driver>& driver) override;
    // Every row's wish becomes its driver's loaded state now.
    void loadPreferences() override;
    // applyDriverStates() on a background queue.
    void savePreferences() override;

    std::size_t numberOfRows() const;
    // The row's wish; none when it has no recorded choice.
    std::optional<bool> wantedState(std::size_t row) const;
    // The description and version; none when the row's name has no driver.
    std::optional<std::string> rowText(std::size_t row) const;
    // How the row's driver stands now, which changes by itself: the view reads it again while
    // it shows the rows. None when the row's name has no driver.
    std::optional<DriverState> rowState(std::size_t row) const;
    static DriverState stateOf(const DriverInfo& driver);
    // A click on the row's checkbox; none removes the row's choice.
    void setWantedState(std::size_t row, std::optional<bool> wanted);

    // Loads and unloads after the recorded wishes; blocking (savePreferences runs it on a
    // background queue, after the sheet has ended).
    void applyDriverStates();

private:
    void reloadOnMainQueue();
    static void apply(IndigoAdmin& admin, const std::map<std::size_t, bool>& wishes);

    std::shared_ptr<IndigoAdmin> admin_;
    DriversView* view_ = nullptr;
    std::map<std::size_t, bool> state_;
    zeta::common::MainHop main_;
};

} // namespace zeta::app
