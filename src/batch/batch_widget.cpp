/*
 * Implements BatchView with Qt widgets: a one-column table of file names, a hidden notice label,
 * and the Load, Previous, Show in Files and Next buttons, whose clicks become calls on
 * BatchController. The controller drives the widget back through the view methods, and
 * reloadTable() pulls each row from numberOfRows() and objectValue(). The widget registers itself
 * as the controller's view when built and unregisters when destroyed, so the controller must
 * outlive it. Revealing a file asks the desktop's file-manager service on the session bus and
 * falls back to opening the folder.
 */
#include "batch/batch_widget.h"

#include "batch/batch_controller.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

// The controller is held by reference. The table, buttons and label are parented to this widget,
// so Qt deletes them with it.
BatchWidget::BatchWidget(BatchController& controller, QWidget* parent) : QWidget(parent), controller_(controller) {
    setWindowTitle(tr("Capture Batches"));
    table_ = new QTableWidget(0, 1, this);
    table_->setHorizontalHeaderLabels({tr("File")});
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->setVisible(false);
    // Whole rows, one at a time, never edited: selectedRow() reads the single selected row, and a
    // click selects the row instead of opening the cell for editing.
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);

    previousButton_ = new QPushButton(tr("Previous"), this);
    showInFinderButton_ = new QPushButton(tr("Show in Files"), this);
    nextButton_ = new QPushButton(tr("Next"), this);
    loadButton_ = new QPushButton(tr("Load…"), this);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(loadButton_);
    buttons->addStretch();
    buttons->addWidget(previousButton_);
    buttons->addWidget(showInFinderButton_);
    buttons->addWidget(nextButton_);
    loadNotice_ = new QLabel(this);
    loadNotice_->setObjectName("loadNotice");
    loadNotice_->setAccessibleName(tr("Load notice"));
    loadNotice_->setWordWrap(true);
    loadNotice_->setVisible(false);
    // The notice stands above the buttons: the table gives it room and Load… stays where it was.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_);
    layout->addWidget(loadNotice_);
    layout->addLayout(buttons);

    connect(previousButton_, &QPushButton::clicked, this, [this] { controller_.previousAction(); });
    connect(nextButton_, &QPushButton::clicked, this, [this] { controller_.nextAction(); });
    connect(showInFinderButton_, &QPushButton::clicked, this, [this] { controller_.showInFinderAction(); });
    connect(loadButton_, &QPushButton::clicked, this, [this] { controller_.loadAction(); });
    // The clicked cell's coordinates are ignored. The controller gets selectedRow(), which is none
    // when nothing is selected.
    connect(table_, &QTableWidget::cellClicked, this, [this](int, int) { controller_.tableLoadAction(selectedRow()); });
    connect(table_, &QTableWidget::cellDoubleClicked, this,
            [this](int, int) { controller_.tableShowInFinderAction(selectedRow()); });

    // Registering before updateGUI() lets the controller's first refresh reach this widget's
    // buttons and table.
    controller_.setView(this);
    controller_.updateGUI();
}

BatchWidget::~BatchWidget() {
    // After this the controller holds no pointer into the destroyed widget.
    controller_.setView(nullptr);
}

std::optional<std::int64_t> BatchWidget::selectedRow() const {
    // SingleSelection allows at most one selected row; an empty selection gives none.
    const auto rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return std::nullopt;
    return rows.first().row();
}

void BatchWidget::setPreviousButtonEnabled(bool enabled) {
    previousButton_->setEnabled(enabled);
}

void BatchWidget::setShowInFinderButtonEnabled(bool enabled) {
    showInFinderButton_->setEnabled(enabled);
}

void BatchWidget::setNextButtonEnabled(bool enabled) {
    nextButton_->setEnabled(enabled);
}

void BatchWidget::reloadTable(std::int64_t selectedRow) {
    // The rows are pulled from the controller and narrowed to int, as QTableWidget needs.
    const auto rows = static_cast<int>(controller_.numberOfRows());
    // Another run's files: what was said of a file loaded before no longer stands.
    bool otherFiles = rows != table_->rowCount();
    table_->setRowCount(rows);
    for (int row = 0; row < rows; ++row) {
        const QString name = QString::fromStdString(controller_.objectValue(static_cast<std::size_t>(row)));
        // Existing items are relabelled in place, and new rows get a fresh item that the table
        // takes ownership of.
        if (auto* item = table_->item(row, 0)) {
            // A changed row count or any changed name marks the rows as another run's files. For
            // example, 3 rows becoming 4 clears the notice even when the first three names match.
            otherFiles = otherFiles || item->text() != name;
            item->setText(name);
        } else {
            table_->setItem(row, 0, new QTableWidgetItem(name));
        }
    }
    if (otherFiles) showLoadNotice({});
    // Clearing first means that only the asked row ends up selected, and no row for -1 or an index
    // past the end.
    table_->clearSelection();
    if (selectedRow >= 0 && selectedRow < rows) {
        table_->selectRow(static_cast<int>(selectedRow));
        table_->scrollToItem(table_->item(static_cast<int>(selectedRow), 0));
    }
}

std::optional<std::string> BatchWidget::chooseFile(const std::string& prompt,
                                                   const std::optional<std::string>& startFolder) {
    // An injected chooser replaces the dialog entirely. An empty path from the dialog means the
    // user cancelled.
    if (chooser_) return chooser_(prompt, startFolder);
    const QString chosen = QFileDialog::getOpenFileName(window(), QString::fromStdString(prompt),
                                                        startFolder ? QString::fromStdString(*startFolder) : QString());
    if (chosen.isEmpty()) return std::nullopt;
    return chosen.toStdString();
}

void BatchWidget::revealFile(const std::string& path, const std::string& rootFolder) {
    const QFileInfo file(QString::fromStdString(path));
    QString folder = file.absolutePath();
    // When the file's folder no longer exists, the run's root folder is opened instead.
    if (!QFileInfo(folder).isDir()) folder = QString::fromStdString(rootFolder);
    // Captured by value so that the bus reply can still run it after revealFile() has returned. A
    // folder the desktop cannot open is reported to the controller.
    const auto openFolder = [this, folder] {
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) controller_.revealFailed(folder.toStdString());
    };
    // The desktop's file viewer shows the file selected; without one its folder is opened.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    // ShowItems takes a list of file URLs and a startup id, sent here as an empty string.
    call << QStringList{QUrl::fromLocalFile(file.absoluteFilePath()).toString()} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    // The reply is awaited asynchronously. An error reply, such as no service answering the name,
    // falls back to opening the folder, and the watcher is deleted later either way.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [openFolder](QDBusPendingCallWatcher* done) {
        if (done->isError()) openFolder();
        done->deleteLater();
    });
}

void BatchWidget::showAlert(const std::string& message, const std::string& reason) {
    // The message serves as both the title and the main text, and the reason as the informative
    // text. Being window-modal and deleted on close, the box is shown by open() without blocking.
    auto* alert = new QMessageBox(QMessageBox::Warning, QString::fromStdString(message),
                                  QString::fromStdString(message), QMessageBox::Ok, window());
    alert->setInformativeText(QString::fromStdString(reason));
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->open();
}

void BatchWidget::showLoadNotice(const std::string& text) {
    loadNotice_->setText(QString::fromStdString(text));
    // Empty text hides the label, so the table takes back its space.
    loadNotice_->setVisible(!text.empty());
}
