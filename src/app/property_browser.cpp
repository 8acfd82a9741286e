/*
 * Shows every device, group and property of the bus in a tree and the selected property's items as
 * a table, one cell widget per item, with Set, Reset and Save. A property row chosen by click, key
 * or Enter on its device goes through activate, which records it with selectProperty and fills the
 * table with reloadTable and makeCell. Typing in a TextField sets edited_ and locked_, and while
 * locked_ is set propertyUpdated leaves the table alone until Set or Reset clears it. reselecting_
 * marks the current-row moves the browser makes itself, and expanded_ keeps open rows open across
 * each refreshTree.
 */
#include "app/property_browser.h"

#include "app/atomic_file.h"
#include "app/number_format.h"
#include "app/panel_hider.h"
#include "app/save_alert.h"
#include "imaging/image.h"
#include "platform/constants.h"
#include "platform/gui/named_image.h"
#include "platform/image/bitmap_image_rep.h"
#include "platform/image/picture.h"

#include <QCheckBox>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSplitter>
#include <QTableWidget>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

namespace zeta::app {

namespace {

// Height in pixels of each row that holds no picture.
constexpr int kRowHeight = 20;

// fromRgbF takes each component as a fraction from 0 to 1, so the platform colour's components are
// passed through unscaled.
QColor qColor(const platform::Color& color) {
    return QColor::fromRgbF(color.red, color.green, color.blue, color.alpha);
}

// Only the Text role of the field's own palette changes; its other colours stay as they were.
void paintText(QLineEdit* field, const QColor& color) {
    QPalette palette = field->palette();
    palette.setColor(QPalette::Text, color);
    field->setPalette(palette);
}

// The stretched rendering of a decoded frame, copied out of its bitmap.
QImage renderingOf(const Image& image) {
    // An image with no picture, no bitmap rep or no pixel buffer gives a null QImage, which
    // makeCell treats as no picture.
    const auto picture = image.image();
    if (!picture) return {};
    const auto rep = picture->firstBitmapImageRep();
    if (!rep || rep->bitmapData() == nullptr) return {};
    // The QImage only wraps the rep's buffer, read as 8-bit RGB rows bytesPerRow apart; copy()
    // gives it its own pixels so the result outlives the bitmap.
    return QImage(rep->bitmapData(), static_cast<int>(rep->pixelsWide()), static_cast<int>(rep->pixelsHigh()),
                  static_cast<qsizetype>(rep->bytesPerRow()), QImage::Format_RGB888)
        .copy();
}

} // namespace

TextField::TextField(PropertyBrowser& browser, QWidget* parent) : QLineEdit(parent), browser_(browser) {
    // textEdited fires for typing only, not for setText, so the values reloadTable puts in neither
    // recolour the field nor mark it edited.
    connect(this, &QLineEdit::textEdited, this, [this] {
        paintText(this, qColor(GRAPH_COLOR_2()));
        browser_.markEdited();
    });
}

bool TextField::event(QEvent* event) {
    // Escape over a typed value is the field's, to put the device's back; over none it closes
    // the panel as anywhere else in it.
    if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
        static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier && browser_.edited()) {
        // Accepting the override keeps Escape from any window shortcut and delivers it to
        // keyPressEvent below.
        event->accept();
        return true;
    }
    return QLineEdit::event(event);
}

void TextField::focusInEvent(QFocusEvent* event) {
    // Taken by a click or a key, the field is the user's; the focus put back as the window
    // comes back, or as the table remakes its cells while the window is behind another, is not.
    switch (event->reason()) {
    case Qt::MouseFocusReason:
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
        browser_.lock();
        break;
    // Focus given back on activation, or with OtherFocusReason by reloadTable, leaves the lock as
    // it was; lock() also ignores any focus that comes while remaking_ is set.
    default:
        break;
    }
    QLineEdit::focusInEvent(event);
}

void TextField::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // Return or keypad Enter with no modifier sends the whole property, as the Set button does;
    // with a modifier the key goes to QLineEdit.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        browser_.setAction();
        event->accept();
        return;
    }
    // Escape with nothing typed falls through to QLineEdit and so on to the panel.
    if (key == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && browser_.edited()) {
        browser_.resetAction();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// The widgets made here with no parent get one once they go into the layouts built below.
PropertyBrowser::PropertyBrowser(std::shared_ptr<INDIGO> client, PropertiesController& controller, QWidget* parent)
    : QWidget(parent, Qt::Tool), client_(std::move(client)), controller_(controller),
      model_(new PropertyTreeModel(this)), tree_(new QTreeView), items_(new QTableWidget(0, 1)),
      set_(new QPushButton(tr("Set"))), reset_(new QPushButton(tr("Reset"))), save_(new QPushButton(tr("Save"))),
      header_(new QLabel), setError_(new QLabel), hider_(new PanelHider(this)) {
    setWindowTitle(tr("Properties"));
    setObjectName("propertyBrowser");
    tree_->setObjectName("propertiesOutlineView");
    tree_->setModel(model_);
    tree_->setHeaderHidden(true);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    items_->setObjectName("itemsTableView");
    items_->horizontalHeader()->hide();
    items_->verticalHeader()->hide();
    items_->horizontalHeader()->setStretchLastSection(true);
    items_->setSelectionMode(QAbstractItemView::NoSelection);
    // The table is only the rows' frame: Tab goes through the value fields it holds and on to
    // the buttons, never round the table's empty cells.
    items_->setTabKeyNavigation(false);
    items_->setFocusPolicy(Qt::NoFocus);
    header_->setObjectName("propertyNameLabel");
    set_->setObjectName("setButton");
    reset_->setObjectName("resetButton");
    save_->setObjectName("saveButton");
    // Off until makeCell enables them for a selected property's items.
    for (QPushButton* button : {set_, reset_, save_})
        button->setEnabled(false);

    auto* right = new QWidget;
    auto* column = new QVBoxLayout(right);
    column->addWidget(header_);
    column->addWidget(items_, 1);
    setError_->setObjectName("setErrorLabel");
    setError_->setWordWrap(true);
    setError_->setStyleSheet("color: #c00000;");
    setError_->hide();
    // A line of its own above the buttons, which the table makes room for: in the buttons' row
    // it moved them from under the pointer.
    column->addWidget(setError_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(save_);
    buttons->addWidget(reset_);
    buttons->addWidget(set_);
    column->addLayout(buttons);
    auto* splitter = new QSplitter;
    splitter->addWidget(tree_);
    splitter->addWidget(right);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(splitter);
    resize(800, 500);

    connect(tree_, &QTreeView::clicked, this, &PropertyBrowser::clicked);
    // The keyboard moves the current row without a click: a property row is chosen as a click
    // chooses it. Device and group rows are passed over (Enter opens them as a click does), so
    // that Up and Down can leave a group, and the first row the tree makes current when it
    // takes the focus chooses nothing.
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        // Only a property row counts; activated_ tells clicked that this row has already been
        // acted on.
        if (reselecting_ || !current.isValid() || !model_->propertyAt(current)) return;
        activated_ = current;
        activate(current);
    });
    // The tree is watched for Return, Enter and F2, the table's viewport for resizes that change
    // picture rows.
    tree_->installEventFilter(this);
    items_->viewport()->installEventFilter(this);
    connect(tree_, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        if (const std::string key = expansionKey(index); !key.empty()) expanded_.insert(key);
        reselect();
    });
    connect(tree_, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        expanded_.erase(expansionKey(index));
        reselect();
    });
    connect(set_, &QPushButton::clicked, this, &PropertyBrowser::setAction);
    connect(reset_, &QPushButton::clicked, this, &PropertyBrowser::resetAction);
    connect(save_, &QPushButton::clicked, this, &PropertyBrowser::saveAction);
    // Public so it can be replaced; for a type "fits" the dialog's filter reads "fits files
    // (*.fits)".
    chooseSaveLocation = [this](const QString& type) {
        return QFileDialog::getSaveFileName(this, tr("Save"), QString(),
                                            tr("%1 files (*.%1);;All files (*)").arg(type));
    };

    // Bound last, once the tree and table the view's callbacks touch exist.
    binding_.bind(this);
    refreshTree();
}

std::string PropertyBrowser::expansionKey(const QModelIndex& index) const {
    if (model_->deviceAt(index)) return index.data().toString().toStdString();
    // The device's name goes in front so groups with the same name in two devices stay apart:
    // group "Site" of "Mount" gives "Mount/Site".
    if (model_->isGroup(index))
        return index.parent().data().toString().toStdString() + "/" + index.data().toString().toStdString();
    return {};
}

void PropertyBrowser::refreshTree() {
    if (!client_) return;
    model_->refresh(*client_);
    // No rows recorded as open: nothing to walk.
    if (expanded_.empty()) return;
    for (int d = 0; d < model_->rowCount(); ++d) {
        const QModelIndex device = model_->index(d, 0);
        // Expanding emits expanded, which inserts the key again (the set keeps one) and calls
        // reselect; only device and group levels are walked.
        if (expanded_.count(expansionKey(device)) != 0 && !tree_->isExpanded(device)) tree_->expand(device);
        for (int g = 0; g < model_->rowCount(device); ++g) {
            const QModelIndex group = model_->index(g, 0, device);
            if (expanded_.count(expansionKey(group)) != 0 && !tree_->isExpanded(group)) tree_->expand(group);
        }
    }
}

void PropertyBrowser::panel() {
    hider_->orderFront();
}

void PropertyBrowser::propertyDefined(const std::shared_ptr<INDIGO::Property>&) {
    // Rows come and go under the current one: that is no choice of the user's.
    const QScopedValueRollback guard(reselecting_, true);
    refreshTree();
}

void PropertyBrowser::propertyUpdated(const std::shared_ptr<INDIGO::Property>& property) {
    // With no property selected the update is dropped here, before the model hears of it.
    if (!selected_) return;
    // While locked the table keeps what the user has in it; the device's new values show at the
    // next reload.
    if (property == selected_ && !locked_) reloadTable();
    model_->propertyChanged(property);
    reselect();
}

void PropertyBrowser::propertyDeleted(const std::shared_ptr<INDIGO::Property>& property) {
    // Losing the selected property empties the header, turns the buttons off and, selected_ now
    // null, leaves the table with no rows.
    if (property == selected_) {
        selected_.reset();
        header_->clear();
        for (QPushButton* button : {set_, reset_, save_})
            button->setEnabled(false);
        reloadTable();
    }
    const QScopedValueRollback guard(reselecting_, true);
    refreshTree();
}

bool PropertyBrowser::eventFilter(QObject* watched, QEvent* event) {
    // No return: the resize still goes on to the viewport after the rows are refitted.
    if (watched == items_->viewport() && event->type() == QEvent::Resize) fitPictureRows();
    if (watched == tree_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const QModelIndex current = tree_->currentIndex();
        // Enter on a device or group row opens it as a click does, and the tree does not see the
        // key.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && current.isValid() && !model_->propertyAt(current)) {
            activate(current);
            return true;
        }
        // On a property, Return or F2 goes on to its first value, to edit it.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_F2) && model_->propertyAt(current)) {
            if (QWidget* first = firstTabStopOfTable()) {
                first->setFocus(Qt::TabFocusReason);
                // The field's text is selected so typing replaces the value at once.
                if (auto* field = qobject_cast<QLineEdit*>(first)) field->selectAll();
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Each row's height keeps its picture's aspect over the viewport width plus 5: width 395 and an
// 800 by 600 picture give 400 / 800 * 600 = 300; a row with no picture gets 400 * 2 / 3 = 266.
void PropertyBrowser::fitPictureRows() {
    if (!selected_ || selected_->type() != INDIGO_BLOB_VECTOR) return;
    const int width = items_->viewport()->width();
    for (int row = 0; row < items_->rowCount(); ++row) {
        const auto found = pictures_.find(row);
        const QSize picture = found != pictures_.end() ? found->second : QSize();
        const int height = picture.width() > 0 && picture.height() > 0
                               ? static_cast<int>(double(width + 5) / picture.width() * picture.height())
                               : (width + 5) * 2 / 3;
        items_->setRowHeight(row, height);
    }
}

void PropertyBrowser::clicked(const QModelIndex& index) {
    // The press already made it current and so selected it.
    if (index == activated_) {
        activated_ = QPersistentModelIndex();
        return;
    }
    // A click on a row that was current already fires no currentChanged, so it comes here and
    // reloads the table, unlocking it.
    activate(index);
}

void PropertyBrowser::activate(const QModelIndex& index) {
    if (const auto property = model_->propertyAt(index)) {
        selectProperty(property);
        // Choosing a property, even the same one again, drops any lock so the table shows the
        // device's values.
        locked_ = false;
        reloadTable();
    } else if (model_->isGroup(index)) {
        tree_->expand(index);
    } else if (const auto device = model_->deviceAt(index)) {
        tree_->expand(index);
        // When the connection property has no row in the tree, only the device row is opened.
        const auto connection = device->connectionProperty();
        const QModelIndex row = model_->indexOf(connection);
        if (row.isValid()) {
            tree_->expand(row.parent());
            selectProperty(connection);
            locked_ = false;
            reloadTable();
            // The keyboard goes on from the connection, where the device opened.
            const QScopedValueRollback guard(reselecting_, true);
            tree_->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect);
        }
    }
    reselect();
}

void PropertyBrowser::selectProperty(const std::shared_ptr<INDIGO::Property>& property) {
    selected_ = property;
    header_->setText(QString::fromStdString(property->device()->name()) + QStringLiteral(" \u2192 ") +
                     QString::fromStdString(property->description()));
    // The old editors belong to the previous property's rows; the caller rebuilds the table.
    editors_.clear();
}

void PropertyBrowser::reselect() {
    const QScopedValueRollback guard(reselecting_, true);
    // Puts the tree's highlight back on selected_'s row after rows were added, removed or opened;
    // with no such row the selection is cleared.
    const QModelIndex row = model_->indexOf(selected_);
    const QModelIndex current = tree_->currentIndex();
    if (!row.isValid())
        tree_->selectionModel()->clearSelection();
    else if (current.isValid() && !model_->propertyAt(current))
        // The keyboard rests on a device or group row: the highlight comes back, the cursor stays.
        tree_->selectionModel()->select(row, QItemSelectionModel::ClearAndSelect);
    else
        tree_->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect);
}

TextField* PropertyBrowser::editor(int row) const {
    const auto found = editors_.find(row);
    // Only text and number rows have an editor.
    return found != editors_.end() ? found->second : nullptr;
}

int PropertyBrowser::focusedRow() const {
    // The panel's own: it keeps it while another window is active.
    const QWidget* focus = focusWidget();
    if (focus == nullptr || !items_->isAncestorOf(focus)) return -1;
    // The focused widget is inside the table, so the row is found by asking each cell whether it
    // holds it.
    for (int row = 0; row < items_->rowCount(); ++row) {
        const QWidget* cell = items_->cellWidget(row, 0);
        if (cell != nullptr && cell->isAncestorOf(focus)) return row;
    }
    return -1;
}

void PropertyBrowser::reloadTable() {
    // The cells are made anew: the keys stay on the row they were in (the device's answer to
    // a Return comes while the user is still there), and the focus passing on from a cell that
    // goes locks nothing.
    const QScopedValueRollback remaking(remaking_, true);
    // Taken before setRowCount(0) destroys the cells that hold the focus.
    const int focusRow = focusedRow();
    items_->setRowCount(0);
    editors_.clear();
    pictures_.clear();
    // edited_ is cleared here but locked_ is not: callers clear the lock themselves when they mean
    // to.
    edited_ = false;
    showSetError({});
    if (!selected_) return;
    const auto& names = selected_->itemNames();
    const bool readOnly = selected_->readOnly();
    items_->setRowCount(static_cast<int>(names.size()));
    for (int row = 0; row < static_cast<int>(names.size()); ++row) {
        const auto item = selected_->item(names[static_cast<std::size_t>(row)]);
        // An item that cannot be found leaves its row empty but keeps the row count equal to the
        // names'.
        if (!item) continue;
        if (QWidget* cell = makeCell(row, item, readOnly)) items_->setCellWidget(row, 0, cell);
    }
    alignValues();
    orderTabStops();
    // The first enabled, tab-focusable control of the same row index gets the focus, with a reason
    // that locks nothing.
    if (QWidget* cell = focusRow >= 0 ? items_->cellWidget(focusRow, 0) : nullptr) {
        for (QWidget* control : cell->findChildren<QWidget*>()) {
            if ((control->focusPolicy() & Qt::TabFocus) == 0 || !control->isEnabled()) continue;
            control->setFocus(Qt::OtherFocusReason);
            break;
        }
    }
}

void PropertyBrowser::alignValues() {
    // The values stand in one column, their targets in another: each label takes the width
    // of the widest of its kind.
    for (const char* part : {"label", "target"}) {
        std::vector<QLabel*> labels;
        int widest = 0;
        for (int row = 0; row < items_->rowCount(); ++row) {
            QWidget* cell = items_->cellWidget(row, 0);
            // Found by the object names makeCell gives; only text and number cells have a "label",
            // only number cells a "target", so switches, lights and pictures are left out.
            auto* label = cell != nullptr ? cell->findChild<QLabel*>(part) : nullptr;
            if (label == nullptr) continue;
            labels.push_back(label);
            // In the table's style and font, as it will be drawn.
            label->ensurePolished();
            // Three labels 60, 80 and 70 wide all get a minimum of 80, so the value fields start
            // in one column.
            widest = std::max(widest, label->sizeHint().width());
        }
        for (QLabel* label : labels)
            label->setMinimumWidth(widest);
    }
}

std::vector<QWidget*> PropertyBrowser::tableTabStops() const {
    std::vector<QWidget*> stops;
    for (int row = 0; row < items_->rowCount(); ++row) {
        QWidget* cell = items_->cellWidget(row, 0);
        if (cell == nullptr) continue;
        for (QWidget* control : cell->findChildren<QWidget*>()) {
            // Disabled controls are included; firstTabStopOfTable skips them where the focus is
            // given.
            if ((control->focusPolicy() & Qt::TabFocus) != 0) stops.push_back(control);
        }
    }
    return stops;
}

QWidget* PropertyBrowser::firstTabStopOfTable() const {
    for (QWidget* control : tableTabStops()) {
        if (control->isEnabled()) return control;
    }
    return nullptr;
}

void PropertyBrowser::orderTabStops() {
    // Cells made later would come last in the window's tab order: they go back between the
    // tree and the buttons, row by row, as they stand.
    QWidget* previous = tree_;
    for (QWidget* control : tableTabStops()) {
        setTabOrder(previous, control);
        previous = control;
    }
    // The buttons follow the last row in the order save, reset, set, as they stand left to right.
    for (QPushButton* button : {save_, reset_, set_}) {
        setTabOrder(previous, button);
        previous = button;
    }
}

QWidget* PropertyBrowser::makeCell(int row, const std::shared_ptr<INDIGO::Item>& item, bool readOnly) {
    auto* cell = new QWidget;
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(2, 0, 2, 0);
    const QString label = QString::fromStdString(item->description());
    int height = kRowHeight;
    // Each cell sets all three buttons, so the last item made decides their state; kinds with no
    // cell leave them as they were.
    const auto setButtons = [&](bool set, bool save) {
        set_->setEnabled(set);
        reset_->setEnabled(set);
        save_->setEnabled(save);
    };
    if (const auto text = std::dynamic_pointer_cast<INDIGO::TextItem>(item)) {
        auto* name = new QLabel(label + ":");
        name->setObjectName("label");
        auto* value = new TextField(*this, cell);
        value->setObjectName("value");
        value->setText(QString::fromStdString(text->value()));
        value->setEnabled(!readOnly);
        layout->addWidget(name);
        layout->addWidget(value, 1);
        editors_[row] = value;
        setButtons(!readOnly, false);
    } else if (const auto number = std::dynamic_pointer_cast<INDIGO::NumberItem>(item)) {
        const std::string format = number->format();
        auto* name = new QLabel(label + ":");
        name->setObjectName("label");
        auto* value = new TextField(*this, cell);
        value->setObjectName("value");
        value->setText(QString::fromStdString(formatNumber(format, number->value())));
        value->setEnabled(!readOnly);
        auto* target = new QLabel(QString::fromStdString(formatNumber(format, number->target())));
        target->setObjectName("target");
        layout->addWidget(name);
        layout->addWidget(value, 1);
        layout->addWidget(target);
        // Each keystroke lets a shown Set refusal go once every number reads again.
        connect(value, &QLineEdit::textEdited, this, [this] { reviewSetError(); });
        editors_[row] = value;
        setButtons(!readOnly, false);
    } else if (const auto sw = std::dynamic_pointer_cast<INDIGO::SwitchItem>(item)) {
        auto* button = new QCheckBox(label.isEmpty() ? QString::fromStdString(item->name()) : label);
        button->setObjectName("switch");
        button->setChecked(sw->value());
        button->setEnabled(!readOnly);
        connect(button, &QCheckBox::clicked, this, [this, row](bool on) { switchAction(row, on); });
        layout->addWidget(button);
        setButtons(false, false);
    } else if (const auto light = std::dynamic_pointer_cast<INDIGO::LightItem>(item)) {
        const int value = light->value();
        // Light values 1, 2 and 3 map to the three status images; any other value shows none. The
        // icon's object name is the image name.
        const char* image = value == 1   ? "NSStatusAvailable"
                            : value == 2 ? "NSStatusPartiallyAvailable"
                            : value == 3 ? "NSStatusUnavailable"
                                         : "NSStatusNone";
        auto* icon = new QLabel;
        icon->setObjectName(image);
        icon->setPixmap(QPixmap::fromImage(platform::namedImage(image)));
        layout->addWidget(icon);
        layout->addWidget(new QLabel(label), 1);
        setButtons(false, false);
    } else if (const auto blob = std::dynamic_pointer_cast<INDIGO::BLOBItem>(item)) {
        auto* picture = new QLabel;
        picture->setObjectName("picture");
        picture->setScaledContents(true);
        const int width = items_->viewport()->width();
        // The row keeps two thirds of the width plus 5 until a picture with a size is found.
        height = (width + 5) * 2 / 3;
        if (const auto image = blob->image()) {
            // The frame's black and white points are set to their automatic values before the
            // rendering is taken.
            image->setBlackPoint(image->autoBlackPoint());
            image->setWhitePoint(image->autoWhitePoint());
            const QImage rendering = renderingOf(*image);
            if (rendering.width() > 0 && rendering.height() > 0) {
                picture->setPixmap(QPixmap::fromImage(rendering));
                pictures_[row] = rendering.size();
                height = static_cast<int>(double(width + 5) / rendering.width() * rendering.height());
            }
        }
        layout->addWidget(picture);
        setButtons(false, true);
    } else {
        // Item kinds with no editor get no cell; the row stays empty at the default height.
        delete cell;
        return nullptr;
    }
    items_->setRowHeight(row, height);
    return cell;
}

// Numbers are all read before anything is sent, so one unreadable value stops the whole vector;
// other property types are not sent from here.
void PropertyBrowser::setAction() {
    if (!selected_ || !client_) return;
    const auto& names = selected_->itemNames();
    if (selected_->type() == INDIGO_NUMBER_VECTOR) {
        INDIGO::NumberValues values;
        for (int row = 0; row < static_cast<int>(names.size()); ++row) {
            const auto item = selected_->item<INDIGO::NumberItem>(names[static_cast<std::size_t>(row)]);
            TextField* field = editor(row);
            if (!item || field == nullptr) continue;
            const auto value = readNumber(item->format(), field->text().toStdString());
            if (!value) {
                // Sent as 0 it would reach the device as a real request (a binning of 0).
                const QString expected =
                    isSexagesimalFormat(item->format()) ? tr("a number or h:mm:ss") : tr("a number");
                showSetError(tr("%1: \"%2\" is not %3. Nothing was sent.")
                                 .arg(QString::fromStdString(item->description()), field->text(), expected));
                field->setFocus();
                return;
            }
            // Values are sent by item name, in row order.
            values.emplace_back(item->name(), *value);
        }
        showSetError({});
        // Unlocked so the device's answer reloads the table with what it accepted.
        locked_ = false;
        client_->setNumberItems(selected_, values);
    } else if (selected_->type() == INDIGO_TEXT_VECTOR) {
        INDIGO::TextValues values;
        for (int row = 0; row < static_cast<int>(names.size()); ++row) {
            const auto item = selected_->item(names[static_cast<std::size_t>(row)]);
            TextField* field = editor(row);
            if (!item || field == nullptr) continue;
            // Text is sent exactly as typed, with no check.
            values.emplace_back(item->name(), field->text().toStdString());
        }
        locked_ = false;
        client_->setTextItems(selected_, values);
    }
}

void PropertyBrowser::showSetError(const QString& text) {
    setError_->setText(text);
    setError_->setVisible(!text.isEmpty());
}

void PropertyBrowser::reviewSetError() {
    // Nothing to review unless a refusal is shown for a number property.
    if (setError_->text().isEmpty() || !selected_ || selected_->type() != INDIGO_NUMBER_VECTOR) return;
    const auto& names = selected_->itemNames();
    for (int row = 0; row < static_cast<int>(names.size()); ++row) {
        const auto item = selected_->item<INDIGO::NumberItem>(names[static_cast<std::size_t>(row)]);
        const TextField* field = editor(row);
        // The first value that still does not read keeps the refusal up.
        if (item && field != nullptr && !readNumber(item->format(), field->text().toStdString())) return;
    }
    showSetError({});
}

void PropertyBrowser::resetAction() {
    // Drops the lock and the typed values and rebuilds the table from the property's current
    // values.
    locked_ = false;
    reloadTable();
}

void PropertyBrowser::switchAction(int row, bool on) {
    // The row must still index the selected property's names, in the order reloadTable made the
    // rows.
    if (!selected_ || !client_ || row < 0 || row >= static_cast<int>(selected_->itemNames().size())) return;
    client_->setSwitchItem(selected_, selected_->itemNames()[static_cast<std::size_t>(row)], on);
}

void PropertyBrowser::saveAction() {
    if (!selected_) return;
    // Copy the items first: a save dialog runs the event loop, and the selection may change.
    const auto property = selected_;
    for (const auto& [name, item] : property->items()) {
        const auto blob = std::dynamic_pointer_cast<INDIGO::BLOBItem>(item);
        if (!blob) continue;
        const platform::Data bytes = blob->value();
        if (bytes.empty()) continue;
        const std::string format = blob->format();
        const auto dot = format.rfind('.');
        // The file type is the format after its last dot: ".fits" gives "fits", a format with no
        // dot is used whole.
        const QString type = QString::fromStdString(dot == std::string::npos ? format : format.substr(dot + 1));
        const QString path = chooseSaveLocation ? chooseSaveLocation(type) : QString();
        // One dialog per non-empty BLOB item; an empty answer skips that item only.
        if (path.isEmpty()) continue;
        // Whole or not at all: a short write must not leave a cut frame under the chosen name.
        if (writeFileAtomically(path.toStdString(),
                                std::string_view(reinterpret_cast<const char*>(bytes.bytes()), bytes.length())))
            continue;
        // A failed write shows an alert and the loop goes on to the next item.
        showSaveFailed(*this, tr("Can't save"), tr("The data could not be written to %1.").arg(path), "saveBlobAlert");
    }
}

} // namespace zeta::app
