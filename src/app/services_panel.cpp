/*
 * Shows the controller's rows in a list with host and port fields and Add and Remove buttons, and
 * acts as the controller's `ServicesView` once `binding_` registers it. `reloadServices` rebuilds
 * every item from `numberOfRows` and `row`, while `refreshRows`, run each second by `refresh_`
 * only while the panel is shown, rewrites texts and colours in place so the selection survives. A
 * selection change is passed to `shouldSelectRow`, which decides whether it stands; the buttons
 * pass the field texts or the selected row to the controller.
 */
#include "app/services_panel.h"

#include <QColor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

namespace zeta::app {

ServicesPanel::ServicesPanel(ServicesController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller), list_(new QListWidget(this)), host_(new QLineEdit(this)),
      port_(new QLineEdit(this)), add_(new QPushButton(tr("Add"), this)), remove_(new QPushButton(tr("Remove"), this)),
      error_(new QLabel(this)), refresh_(new QTimer(this)) {
    // Object names let these widgets be found by name with Qt's lookup.
    list_->setObjectName("servicesTableView");
    host_->setObjectName("hostnameField");
    port_->setObjectName("portField");
    add_->setObjectName("addButton");
    remove_->setObjectName("removeButton");
    host_->setPlaceholderText(tr("host"));
    // The placeholder shows the port an empty field stands for.
    port_->setPlaceholderText(QString::number(ServicesController::kDefaultPort));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // A server's state ("lost, trying again in 4 s; OK tries now") wraps within the list's
    // width rather than being cut at its edge.
    list_->setWordWrap(true);
    list_->setTextElideMode(Qt::ElideNone);
    // Adjust lays the items out again when the list is resized, so wrapped text follows the new
    // width.
    list_->setResizeMode(QListView::Adjust);
    host_->setMinimumWidth(140);
    port_->setMinimumWidth(70);
    error_->setObjectName("serviceEntryError");
    error_->setWordWrap(true);
    error_->setStyleSheet("color: #c00000;");
    // Hidden until `showEntryError` gets non-empty text.
    error_->hide();

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list_, 0, 0, 1, 4);
    // Row 0 stretches, so extra height goes to the list.
    layout->setRowStretch(0, 1);
    // Above the fields it speaks of, the list making room for it: below them it lifted the
    // fields and buttons from under the pointer.
    layout->addWidget(error_, 1, 0, 1, 4);
    layout->addWidget(new QLabel(tr("Host:"), this), 2, 0);
    layout->addWidget(host_, 2, 1);
    layout->addWidget(new QLabel(tr("Port:"), this), 2, 2);
    layout->addWidget(port_, 2, 3);
    // The buttons under the fields: in one row with them the preferences were wider than a
    // small screen.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(add_);
    buttons->addWidget(remove_);
    layout->addLayout(buttons, 3, 0, 1, 4);

    // Selection goes through the controller, which refuses Bonjour rows.
    connect(list_, &QListWidget::currentRowChanged, this, &ServicesPanel::rowClicked);
    connect(add_, &QPushButton::clicked, this,
            [this] { controller_.addAction(host_->text().toStdString(), port_->text().toStdString()); });
    connect(remove_, &QPushButton::clicked, this, [this] {
        const int row = list_->currentRow();
        // A current row of -1 (nothing selected) becomes nullopt.
        controller_.removeAction(row >= 0 ? std::optional<std::size_t>(static_cast<std::size_t>(row)) : std::nullopt);
    });

    // "trying again in N s" counts down while the panel shows it.
    refresh_->setInterval(1000);
    connect(refresh_, &QTimer::timeout, this, &ServicesPanel::refreshRows);

    // Registered only after every widget exists, as the controller calls back into them during the
    // reload that follows.
    binding_.bind(this);
    reloadServices();
}

void ServicesPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Refreshed at once on showing rather than a second later, when the first timeout fires.
    refreshRows();
    refresh_->start();
}

void ServicesPanel::hideEvent(QHideEvent* event) {
    // Stopped before hiding, so no refresh runs while the panel is not shown.
    refresh_->stop();
    QWidget::hideEvent(event);
}

void ServicesPanel::refreshRows() {
    for (int index = 0; index < list_->count(); ++index) {
        const auto row = controller_.row(static_cast<std::size_t>(index));
        // A list item with no matching controller row is left as it is.
        if (!row) continue;
        QListWidgetItem* item = list_->item(index);
        const QString text = QString::fromStdString(row->text);
        // The text is set only when it differs.
        if (item->text() != text) item->setText(text);
        // A row that is no longer failed gets the palette's text colour back, losing its red.
        item->setForeground(row->failed ? QColor(0xc0, 0, 0) : list_->palette().color(QPalette::Text));
    }
}

void ServicesPanel::reloadServices() {
    // Blocked so that clearing and resetting the selection do not reach `rowClicked` and the
    // controller.
    const QSignalBlocker blocker(list_);
    list_->clear();
    const std::size_t rows = controller_.numberOfRows();
    for (std::size_t index = 0; index < rows; ++index) {
        const auto row = controller_.row(index);
        if (!row) continue;
        auto* item = new QListWidgetItem(QString::fromStdString(row->text), list_);
        item->setIcon(style()->standardIcon(row->bonjour ? QStyle::SP_DriveNetIcon : QStyle::SP_ComputerIcon));
        // Found services are enabled but not selectable.
        if (row->bonjour) item->setFlags(Qt::ItemIsEnabled);
        if (row->failed) item->setForeground(QColor(0xc0, 0, 0));
    }
    // Nothing is selected after a reload, matching the Remove button that `numberOfRows` disabled.
    list_->setCurrentRow(-1);
}

void ServicesPanel::rowClicked(int row) {
    // -1 arrives when the selection is cleared; there is nothing to pass on.
    if (row < 0) return;
    if (!controller_.shouldSelectRow(static_cast<std::size_t>(row))) {
        const QSignalBlocker blocker(list_);
        // Blocked so that clearing the refused selection does not call `rowClicked` again.
        list_->setCurrentRow(-1);
    }
}

void ServicesPanel::setRemoveEnabled(bool enabled) {
    remove_->setEnabled(enabled);
}

void ServicesPanel::setHostText(const std::string& text) {
    host_->setText(QString::fromStdString(text));
}

void ServicesPanel::showEntryError(const std::string& text) {
    error_->setText(QString::fromStdString(text));
    error_->setVisible(!text.empty());
}

void ServicesPanel::setPortText(const std::string& text) {
    port_->setText(QString::fromStdString(text));
}

} // namespace zeta::app
