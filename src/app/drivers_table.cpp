/*
 * Shows the controller's rows in a three-column table (checkbox, description, state) and sends
 * checkbox clicks back as wishes. reloadDrivers rebuilds every row's items from the controller.
 * While the table is visible, a one-second timer calls refreshStates, which rewrites only the
 * state cells whose text or tooltip changed. The filling_ flag marks the changes the code makes
 * itself, so that itemChanged does not turn them into wishes.
 */
#include "app/drivers_table.h"

#include <QColor>
#include <QHeaderView>

namespace zeta::app {

DriversTable::DriversTable(DriversController& controller, QWidget* parent)
    : QTableWidget(0, 3, parent), controller_(controller), refresh_(new QTimer(this)) {
    setObjectName("driversTableView");
    setHorizontalHeaderLabels({tr("Load"), tr("Driver"), tr("State")});
    // The state stays in sight, the descriptions take what is left (cut short, whole in their
    // tooltips): the table is no wider than a third of the sheet.
    horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    setWordWrap(false);
    verticalHeader()->hide();
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The arrows move from row to row; Tab leaves the table for the next control.
    setTabKeyNavigation(false);
    // Connected before the reloadDrivers call below fills the items; filling_ keeps that first
    // fill from recording wishes.
    connect(this, &QTableWidget::itemChanged, this, &DriversTable::itemToggled);
    // Not started here: showEvent starts it and hideEvent stops it, so a hidden table polls
    // nothing.
    refresh_->setInterval(1000);
    connect(refresh_, &QTimer::timeout, this, &DriversTable::refreshStates);
    binding_.bind(this);
    reloadDrivers();
}

void DriversTable::reloadDrivers() {
    // Every setItem and setCheckState below emits itemChanged; with filling_ set, itemToggled
    // ignores them.
    filling_ = true;
    const auto rows = controller_.numberOfRows();
    setRowCount(static_cast<int>(rows));
    for (std::size_t row = 0; row < rows; ++row) {
        auto* check = new QTableWidgetItem;
        check->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        const auto wanted = controller_.wantedState(row);
        // A row with no recorded wish shows unchecked but still has no wish until it is clicked,
        // so apply leaves its driver alone.
        check->setCheckState(wanted.value_or(false) ? Qt::Checked : Qt::Unchecked);
        setItem(static_cast<int>(row), 0, check);
        // A row whose name has no driver gets an empty description and a blank state.
        auto* text = new QTableWidgetItem(QString::fromStdString(controller_.rowText(row).value_or("")));
        text->setFlags(Qt::ItemIsEnabled);
        // The tooltip repeats the text because the stretched column may cut it short.
        text->setToolTip(text->text());
        setItem(static_cast<int>(row), 1, text);
        auto* state = new QTableWidgetItem;
        state->setFlags(Qt::ItemIsEnabled);
        setItem(static_cast<int>(row), 2, state);
        showState(static_cast<int>(row), controller_.rowState(row).value_or(DriverState{}));
    }
    filling_ = false;
}

void DriversTable::showEvent(QShowEvent* event) {
    QTableWidget::showEvent(event);
    // Refreshed at once so the first second shown does not carry states from the last reload.
    refreshStates();
    refresh_->start();
}

void DriversTable::hideEvent(QHideEvent* event) {
    refresh_->stop();
    QTableWidget::hideEvent(event);
}

void DriversTable::refreshStates() {
    for (int row = 0; row < rowCount(); ++row) {
        if (const auto state = controller_.rowState(static_cast<std::size_t>(row))) showState(row, *state);
    }
}

void DriversTable::showState(int row, const DriverState& state) {
    QTableWidgetItem* cell = item(row, 2);
    if (cell == nullptr) return;
    const QString brief = QString::fromStdString(state.brief);
    const QString sentence = QString::fromStdString(state.sentence);
    // Unchanged cells are skipped so the poll does not emit itemChanged every second for nothing.
    if (cell->text() == brief && cell->toolTip() == sentence) return;
    // Saved and restored rather than cleared: showState also runs inside reloadDrivers, where
    // filling_ must stay set until the whole fill is done.
    const bool filling = filling_;
    filling_ = true;
    cell->setText(brief);
    cell->setToolTip(sentence);
    // A failed driver shows in red; otherwise the palette's text colour is set, so a driver that
    // recovers loses the red.
    cell->setForeground(state.failed ? QColor(0xc0, 0, 0) : palette().color(QPalette::Text));
    filling_ = filling;
}

void DriversTable::itemToggled(QTableWidgetItem* item) {
    // Only column 0 holds checkboxes; changes to the other cells come from showState and reloads.
    if (filling_ || item == nullptr || item->column() != 0) return;
    controller_.setWantedState(static_cast<std::size_t>(item->row()), item->checkState() == Qt::Checked);
}

} // namespace zeta::app
