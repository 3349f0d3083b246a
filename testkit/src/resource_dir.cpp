/*
 * Lays out a PE resource section: a three-level directory tree of type, name and language, then
 * the name strings, the data entries and the data itself. build_resource_section first turns the
 * flat item list into a tree and fixes the offset of every piece, because directories point
 * forward to things not yet written. Only then does it write, using the small put functions, which
 * store one record each at a given offset.
 */
#include "vantrel/testkit/resource_dir.hpp"

#include <algorithm>
#include <map>

namespace vantrel::testkit {

// The header is 16 bytes: twelve zero bytes and the two entry counts.
void put_resource_directory(ByteWriter& w, std::size_t at, std::uint16_t named,
                            std::uint16_t numbered) {
    w.put_bytes(at, Bytes(12, 0));
    w.put_u16(at + 12, named);
    w.put_u16(at + 14, numbered);
}

void put_resource_entry(ByteWriter& w, std::size_t dir_at, std::size_t index,
                        std::uint32_t name_field, std::uint32_t target_field) {
    // Entries of 8 bytes follow the 16-byte header, so entry 2 starts 32 bytes into the directory.
    const std::size_t e = dir_at + 16 + 8 * index;
    w.put_u32(e, name_field);
    w.put_u32(e + 4, target_field);
}

void put_resource_name(ByteWriter& w, std::size_t at, std::u16string_view units) {
    // The length counts UTF-16 units, not bytes, and no terminator is written.
    w.put_u16(at, static_cast<std::uint16_t>(units.size()));
    for (std::size_t i = 0; i < units.size(); ++i)
        w.put_u16(at + 2 + 2 * i, static_cast<std::uint16_t>(units[i]));
}

void put_resource_data_entry(ByteWriter& w, std::size_t at, std::uint32_t rva,
                             std::uint32_t size) {
    w.put_u32(at, rva);
    w.put_u32(at + 4, size);
    w.put_u32(at + 8, 0);
    w.put_u32(at + 12, 0);
}

namespace {

struct Node {
    ResourceKey key;
    std::vector<Node> children;  // empty for a language leaf
    std::size_t item = 0;        // for a leaf: index into the items
};

// Finds the child with this key or appends one, so children keep the order in which the items
// first mention them. The reference holds only until the same parent gains another child.
Node& child(Node& parent, const ResourceKey& key) {
    for (Node& c : parent.children)
        if (c.key == key) return c;
    parent.children.push_back(Node{key, {}, 0});
    return parent.children.back();
}

std::size_t dir_size(const Node& n) { return 16 + 8 * n.children.size(); }

}  // namespace

Bytes build_resource_section(const std::vector<ResourceItem>& items, std::uint32_t rva) {
    Node root;
    for (std::size_t i = 0; i < items.size(); ++i) {
        Node& type = child(root, items[i].type);
        Node& name = child(type, items[i].name);
        // If two items share type, name and language, the leaf points to the later one, though
        // both still get a data entry and their data.
        child(name, items[i].language).item = i;
    }

    // Offsets of the directories, breadth first.
    std::vector<const Node*> levels[3] = {{&root}, {}, {}};
    // Collects the root, the type directories and the name directories; language leaves have no
    // directory of their own. The tree must not change from here on, since levels and dir_at hold
    // addresses of its nodes.
    for (int l = 0; l < 2; ++l)
        for (const Node* n : levels[l])
            for (const Node& c : n->children) levels[l + 1].push_back(&c);
    std::map<const Node*, std::size_t> dir_at;
    std::size_t at = 0;
    for (const auto& level : levels)
        for (const Node* n : level) {
            dir_at[n] = at;
            at += dir_size(*n);
        }

    // Name strings, each once per key text.
    std::map<std::u16string, std::size_t> name_at;
    // A text used both as a type and as a name is stored once and shared.
    auto note_names = [&](const Node& n) {
        for (const Node& c : n.children)
            if (const auto* s = std::get_if<std::u16string>(&c.key); s && !name_at.count(*s)) {
                name_at[*s] = at;
                at += 2 + 2 * s->size();
            }
    };
    for (const auto& level : levels)
        for (const Node* n : level) note_names(*n);
    at = (at + 3) / 4 * 4;

    // For one item with numeric keys, the three directories take 3 * 24 = 72 bytes, so its data
    // entry is at 72 and its data at 88.
    const std::size_t data_entries_at = at;
    at += 16 * items.size();
    std::vector<std::size_t> data_at(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Rounds up to a multiple of 8, so 89 becomes 96.
        at = (at + 7) / 8 * 8;
        data_at[i] = at;
        at += items[i].data.size();
    }

    ByteWriter w;
    auto name_field = [&](const ResourceKey& key) {
        if (const auto* s = std::get_if<std::u16string>(&key))
            return named_entry(static_cast<std::uint32_t>(name_at.at(*s)));
        return static_cast<std::uint32_t>(std::get<std::uint16_t>(key));
    };
    auto write_dir = [&](const Node& n, bool leaves) {
        const std::size_t d = dir_at.at(&n);
        std::uint16_t named = 0, numbered = 0;
        for (const Node& c : n.children)
            ++(std::holds_alternative<std::u16string>(c.key) ? named : numbered);
        put_resource_directory(w, d, named, numbered);
        for (std::size_t i = 0; i < n.children.size(); ++i) {
            const Node& c = n.children[i];
            // In the last level an entry leads to the data entry of its item; above that it leads
            // to the child's directory.
            const std::uint32_t target =
                leaves ? static_cast<std::uint32_t>(data_entries_at + 16 * c.item)
                       : subdirectory(static_cast<std::uint32_t>(dir_at.at(&c)));
            put_resource_entry(w, d, i, name_field(c.key), target);
        }
    };
    for (int l = 0; l < 3; ++l)
        for (const Node* n : levels[l]) write_dir(*n, l == 2);
    for (const auto& [text, offset] : name_at) put_resource_name(w, offset, text);
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Data entries hold image addresses, so rva is added here, while the directory and name
        // offsets are relative to the section.
        put_resource_data_entry(w, data_entries_at + 16 * i,
                                rva + static_cast<std::uint32_t>(data_at[i]),
                                static_cast<std::uint32_t>(items[i].data.size()));
        w.put_bytes(data_at[i], items[i].data);
    }
    Bytes out = w.take();
    // The planned size can exceed what was written, for instance when the last item is empty, so
    // the rest is filled with zeros.
    out.resize(std::max(out.size(), at), 0);
    return out;
}

}  // namespace vantrel::testkit
