/*
 * Builds a three-level Qt item model of devices, groups and properties from the client's device
 * map, and keeps it in step by merging sorted name lists. refresh() hands the sorted devices to
 * sync(), which inserts and removes child rows one at a time with Qt's row signals, then recurses
 * into each device's groups and each group's properties. Every Node holds shared pointers to the
 * objects it shows and a raw pointer to its parent, and each model index carries a raw Node
 * pointer; nodeAt() and indexOfNode() convert between the two. propertyChanged() finds a
 * property's row by search and signals it and its device row.
 */
#include "app/property_tree_model.h"

#include "Common/device.h"
#include "Common/property.h"
#include "platform/gui/named_image.h"

#include <QIcon>
#include <algorithm>

namespace zeta::app {

// One row of the tree; the root has no objects and no parent. Children are owned through
// unique_ptr, so erasing a child frees its whole subtree, which is why sync() wraps each erase in
// beginRemoveRows/endRemoveRows.
struct PropertyTreeModel::Node {
    enum Kind { Root, Device, Group, Property } kind = Root;
    std::string name;
    std::shared_ptr<INDIGO::Device> device;
    std::shared_ptr<INDIGO::Group> group;
    std::shared_ptr<INDIGO::Property> property;
    Node* parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;

    // The identity sync() compares, taken from the most specific object set: a property row is
    // matched by its property, a group row by its group, a device row by its device.
    const void* object() const {
        if (property) return property.get();
        if (group) return group.get();
        return device.get();
    }
};

// A row as it should be, built from the client's maps; sync() copies it into a new Node only when
// no matching row exists.
struct PropertyTreeModel::Entry {
    std::string name;
    std::shared_ptr<INDIGO::Device> device;
    std::shared_ptr<INDIGO::Group> group;
    std::shared_ptr<INDIGO::Property> property;
    const void* object() const {
        if (property) return property.get();
        if (group) return group.get();
        return device.get();
    }
};

namespace {

// Sorting the keys gives sync() ascending names whatever order the map iterates in, which its
// merge walk relies on.
template <class Map>
std::vector<std::string> sortedKeys(const Map& map) {
    std::vector<std::string> keys;
    keys.reserve(map.size());
    for (const auto& [key, value] : map)
        keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    return keys;
}

} // namespace

// root_ exists from the start, so nodeAt() can return it for the invalid index before any refresh.
PropertyTreeModel::PropertyTreeModel(QObject* parent) : QAbstractItemModel(parent), root_(std::make_unique<Node>()) {}

PropertyTreeModel::~PropertyTreeModel() = default;

// The root stands for the invalid index, so device rows are inserted at the top level.
void PropertyTreeModel::refresh(const INDIGO& client) {
    const auto devices = client.devices();
    std::vector<Entry> wanted;
    for (const std::string& name : sortedKeys(devices))
        wanted.push_back({name, devices.at(name), nullptr, nullptr});
    sync(*root_, {}, std::move(wanted));
}

// Example: the rows are [A, C] and wanted is [B, C]. For B, A sorts first and is removed, then B
// is inserted at row 0, giving [B, C]. For C, the row matches by name and object and is kept. A
// row with the same name but a new object is removed and inserted again, so its subtree is
// rebuilt.
void PropertyTreeModel::sync(Node& node, const QModelIndex& index, std::vector<Entry> wanted) {
    // Both lists are sorted by name: walk them together, removing rows that are gone (or
    // now stand for another object) and inserting rows that are new.
    std::size_t row = 0;
    for (const Entry& entry : wanted) {
        while (row < node.children.size() &&
               (node.children[row]->name < entry.name ||
                (node.children[row]->name == entry.name && node.children[row]->object() != entry.object()))) {
            beginRemoveRows(index, static_cast<int>(row), static_cast<int>(row));
            node.children.erase(node.children.begin() + static_cast<std::ptrdiff_t>(row));
            endRemoveRows();
        }
        // After the loop above, the row here is either past the end or sorts after the entry, so
        // the entry has no row yet.
        if (row == node.children.size() || node.children[row]->name != entry.name) {
            auto child = std::make_unique<Node>();
            // The new row's kind follows from its parent's level: root gives Device, Device gives
            // Group, anything deeper gives Property.
            child->kind = node.kind == Node::Root     ? Node::Device
                          : node.kind == Node::Device ? Node::Group
                                                      : Node::Property;
            child->name = entry.name;
            child->device = entry.device;
            child->group = entry.group;
            child->property = entry.property;
            child->parent = &node;
            beginInsertRows(index, static_cast<int>(row), static_cast<int>(row));
            node.children.insert(node.children.begin() + static_cast<std::ptrdiff_t>(row), std::move(child));
            endInsertRows();
        }
        ++row;
    }
    // Rows left after the last wanted entry have no counterpart and go in one range removal.
    if (row < node.children.size()) {
        beginRemoveRows(index, static_cast<int>(row), static_cast<int>(node.children.size() - 1));
        node.children.resize(row);
        endRemoveRows();
    }
    // This level is settled before recursing, so each child's row number, and the index made from
    // it, is final.
    for (std::size_t i = 0; i < node.children.size(); ++i) {
        Node& child = *node.children[i];
        const QModelIndex childIndex = this->index(static_cast<int>(i), 0, index);
        std::vector<Entry> below;
        if (child.kind == Node::Device) {
            const auto groups = child.device->groups();
            for (const std::string& name : sortedKeys(groups))
                below.push_back({name, child.device, groups.at(name), nullptr});
        } else if (child.kind == Node::Group) {
            const auto properties = child.group->properties();
            for (const std::string& name : sortedKeys(properties))
                below.push_back({name, child.device, child.group, properties.at(name)});
        } else {
            continue;
        }
        sync(child, childIndex, std::move(below));
        // Emitted after the device's subtree is synced, so its connection icon is repainted on
        // every refresh.
        if (child.kind == Node::Device) emit dataChanged(childIndex, childIndex);
    }
}

// A null property, or one with no row, emits nothing. Otherwise the device row two levels up, past
// the group, is signalled too, so its status icon repaints.
void PropertyTreeModel::propertyChanged(const std::shared_ptr<INDIGO::Property>& property) {
    const QModelIndex index = indexOf(property);
    if (index.isValid()) emit dataChanged(index, index);
    if (property && index.isValid()) {
        const QModelIndex device = index.parent().parent();
        emit dataChanged(device, device);
    }
}

// Linear walk over every property row, comparing shared pointers by identity, so the cost grows
// with the number of properties.
QModelIndex PropertyTreeModel::indexOf(const std::shared_ptr<INDIGO::Property>& property) const {
    if (!property) return {};
    for (const auto& device : root_->children)
        for (const auto& group : device->children)
            for (const auto& node : group->children)
                if (node->property == property) return indexOfNode(node.get());
    return {};
}

// Returns nullptr for device and group rows and for the invalid index, which nodeAt() maps to the
// root.
std::shared_ptr<INDIGO::Property> PropertyTreeModel::propertyAt(const QModelIndex& index) const {
    const Node* node = nodeAt(index);
    return node != nullptr && node->kind == Node::Property ? node->property : nullptr;
}

std::shared_ptr<INDIGO::Device> PropertyTreeModel::deviceAt(const QModelIndex& index) const {
    const Node* node = nodeAt(index);
    return node != nullptr && node->kind == Node::Device ? node->device : nullptr;
}

// Invalid indexes get no flags. Device and group rows are enabled but not selectable.
Qt::ItemFlags PropertyTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return propertyAt(index) ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled;
}

bool PropertyTreeModel::isGroup(const QModelIndex& index) const {
    const Node* node = nodeAt(index);
    return node != nullptr && node->kind == Node::Group;
}

// The invalid index stands for the root. Valid indexes carry the Node pointer given to
// createIndex() by index() and indexOfNode().
PropertyTreeModel::Node* PropertyTreeModel::nodeAt(const QModelIndex& index) const {
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : root_.get();
}

// The row is found by searching the parent's children. The root, or a null node, yields the
// invalid index, which Qt reads as the top level.
QModelIndex PropertyTreeModel::indexOfNode(const Node* node) const {
    if (node == nullptr || node->parent == nullptr) return {};
    const auto& siblings = node->parent->children;
    for (std::size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i].get() == node) return createIndex(static_cast<int>(i), 0, const_cast<Node*>(node));
    return {};
}

// Rejects negative rows, rows past the end and every column but 0.
QModelIndex PropertyTreeModel::index(int row, int column, const QModelIndex& parent) const {
    const Node* node = nodeAt(parent);
    if (node == nullptr || row < 0 || column != 0 || static_cast<std::size_t>(row) >= node->children.size()) return {};
    return createIndex(row, 0, node->children[static_cast<std::size_t>(row)].get());
}

// A device's parent is the root, for which indexOfNode() returns the invalid index, as Qt expects
// for top-level rows.
QModelIndex PropertyTreeModel::parent(const QModelIndex& child) const {
    const Node* node = nodeAt(child);
    if (!child.isValid() || node->parent == nullptr) return {};
    return indexOfNode(node->parent);
}

int PropertyTreeModel::rowCount(const QModelIndex& parent) const {
    const Node* node = nodeAt(parent);
    return node != nullptr ? static_cast<int>(node->children.size()) : 0;
}

int PropertyTreeModel::columnCount(const QModelIndex&) const {
    return 1;
}

// Devices show their name and an icon chosen by whether they are connected. Groups show their name
// only. Properties show their description rather than their name, with their state image. Any
// other role gives an empty QVariant.
QVariant PropertyTreeModel::data(const QModelIndex& index, int role) const {
    const Node* node = nodeAt(index);
    if (!index.isValid() || node == nullptr) return {};
    switch (node->kind) {
    case Node::Device:
        if (role == Qt::DisplayRole) return QString::fromStdString(node->name);
        if (role == Qt::DecorationRole)
            return QIcon(QPixmap::fromImage(
                zeta::platform::namedImage(node->device->connected() ? "NSStatusAvailable" : "NSStatusNone")));
        break;
    case Node::Group:
        if (role == Qt::DisplayRole) return QString::fromStdString(node->name);
        break;
    case Node::Property:
        if (role == Qt::DisplayRole) return QString::fromStdString(node->property->description());
        if (role == Qt::DecorationRole) return QIcon(QPixmap::fromImage(node->property->stateImage()));
        break;
    default:
        break;
    }
    return {};
}

} // namespace zeta::app
