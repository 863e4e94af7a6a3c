#pragma once
// What a module takes from its reference document by Name, checked on the
// description it built: held against the embedded reference with the
// description builder's own reader (genicam_gen::ReferenceXml).
#include "ReferenceXml.hpp"
#include "sfnc/reference_documents.hpp"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vd_test {
namespace reference_names_detail {

namespace gg = genicam_gen;

// The node elements of a document (Groups searched in place).
inline void collect_nodes(pugi::xml_node parent, std::vector<pugi::xml_node>& out)
{
    for (pugi::xml_node child : parent.children()) {
        if (child.type() != pugi::node_element)
            continue;
        if (std::string_view(child.name()) == "Group")
            collect_nodes(child, out);
        else
            out.push_back(child);
    }
}

// pPort, pValue, pFeature, ...: an element that names another node.
inline bool is_link(std::string_view element)
{
    return element.size() > 1 && element[0] == 'p' && element[1] >= 'A' && element[1] <= 'Z';
}

// Every Name that a link element names, at any depth below the nodes.
inline std::set<std::string> linked_names(const std::vector<pugi::xml_node>& nodes)
{
    std::set<std::string> names;
    std::vector<pugi::xml_node> pending(nodes.begin(), nodes.end());
    while (!pending.empty()) {
        const pugi::xml_node element = pending.back();
        pending.pop_back();
        for (pugi::xml_node child : element.children()) {
            if (child.type() != pugi::node_element)
                continue;
            pending.push_back(child);
            if (is_link(child.name()))
                names.insert(child.text().as_string());
        }
    }
    return names;
}

// Climbs the categories that list the node up to "Root".
inline bool reaches_root(const gg::ReferenceXml& doc, std::string_view name)
{
    std::set<std::string> seen;
    std::string current(name);
    while (current != "Root") {
        const std::string parent(doc.parent_category_name(current));
        if (parent.empty() || !doc.find("Category", parent) || !seen.insert(parent).second)
            return false;
        current = parent;
    }
    return true;
}

} // namespace reference_names_detail

// A node of the generated description whose Name the reference holds was
// taken from it (or collides with it): it must be of the reference's kind
// and hang below Root in both documents, where the builder's import files
// it. Every other node must be in a category or be used by another node:
// an import the reader declined leaves a bare node in neither.
inline void check_reference_names(const std::string& what, const std::string& xml,
                                  const GenTL::Producer::Sfnc::ReferenceDocument& document)
{
    using namespace reference_names_detail;
    SCOPED_TRACE(what);
    const auto reference = gg::load_reference_xml(document.data, document.size);
    const auto generated = gg::load_reference_xml(xml.data(), xml.size());
    ASSERT_TRUE(reference->root);
    ASSERT_TRUE(generated->root) << "no description";
    std::vector<pugi::xml_node> nodes;
    collect_nodes(generated->root, nodes);
    std::set<std::string> names;
    for (pugi::xml_node node : nodes)
        names.insert(node.attribute("Name").as_string());
    const std::set<std::string> linked = linked_names(nodes);

    size_t taken = 0;
    for (pugi::xml_node node : nodes) {
        const std::string kind = node.name();
        const std::string name = node.attribute("Name").as_string();
        if (name != "Root") {
            EXPECT_TRUE(linked.contains(name)) << kind << " " << name << " is in no category and used by no node";
        }
        if (!reference->find(kind, name)) {
            const pugi::xml_node other = gg::find_named_child(reference->root, name);
            EXPECT_FALSE(other) << kind << " " << name << " is a " << other.name() << " in the reference";
            continue;
        }
        ++taken;
        if (kind == "Port") {
            EXPECT_EQ(reference->parent_category_name(name), "") << "a port belongs to no category";
            continue;
        }
        EXPECT_TRUE(reaches_root(*reference, name)) << kind << " " << name << ": the reference's chain breaks off";
        EXPECT_TRUE(reaches_root(*generated, name)) << kind << " " << name << " did not arrive below Root";
    }
    EXPECT_GT(taken, 1u) << "the port and at least one standard node";

    // Imported nodes keep their links; none may name a node left out.
    for (const std::string& target : linked)
        EXPECT_TRUE(names.contains(target)) << "a link names " << target << ", which the description lacks";
}

} // namespace vd_test
