/*
 * Builds a four-level record of a camera's SDK property set (categories, items, elements,
 * interfaces) by walking the SDK collections, and then hands out interfaces from it by (item,
 * element, interface id). The constructor first reads every category's item ids, then builds an
 * Item per id through build_item, build_element and build_vcd_interface, and each step throws the
 * SDK's failing code. find_interface removes the element it answers for, pruning items and
 * categories left empty, while peek_interface leaves the tree as it is. The typed find_/peek_
 * helpers put a QueryInterface for the concrete SDK interface on top of these two look-ups.
 */
#include "VCDPropertyTree.hpp"

#include "platform.hpp"

#include <utility>

namespace VDGenTL::Util {

namespace vl = VidorraLib;

// The GUID's text form is what the SDK's find_item and find_interface take, so each look-up by id
// goes through this conversion.
VidorraLib::bstr_ptr guid_to_bstr(const GUID& id) { return vl::bstr_ptr(vl::text::guid_text(id)); }

std::string take_bstr_utf8(VidorraLib::BSTR text)
{
    // Taking ownership before converting means the BSTR is freed even when utf16_to_utf8 throws.
    vl::bstr_ptr owned(text);
    return GenTL::Platform::utf16_to_utf8(owned.str());
}

namespace {

// A text out-parameter of an SDK call, converted and freed; the call's
// failure is thrown.
template <class Call>
std::string read_name(Call&& call)
{
    // text starts empty and is filled through out(); its holder frees it on return or on throw.
    vl::bstr_ptr text;
    throw_if_failed(call(text.out()));
    return GenTL::Platform::utf16_to_utf8(text.str());
}

} // namespace

// ---------------------------------------------------------------- construction
std::map<std::string, std::vector<GUID>>
VCDPropertyTree::read_category_map(const smart_com<vl::IVCDPropertyItems>& items)
{
    // Every call counts: a map cut short would describe the camera without
    // the categories after the failure.
    std::map<std::string, std::vector<GUID>> result;
    // A failure at any step throws out of the whole read, and no partial map is returned.
    smart_com<vl::IVCDCategoryMap> categories;
    throw_if_failed(items->get_categories(categories));
    smart_com<vl::IVCDStringCollection> names;
    throw_if_failed(categories->get_names(names));
    int32_t count = 0;
    throw_if_failed(names->get_count(&count));
    // SDK collections are indexed from 1 to count; a count of 0 or less skips the loop.
    for (int32_t i = 1; i <= count; ++i) {
        vl::bstr_ptr name;
        throw_if_failed(names->get_item(i, name.out()));
        const std::string utf8 = GenTL::Platform::utf16_to_utf8(name.str());
        smart_com<vl::IVCDStringCollection> ids;
        // The name's text is still needed for this call, and it is released just after, before the
        // inner loop.
        throw_if_failed(categories->get_item_ids(name.get(), ids));
        name = vl::bstr_ptr();
        int32_t id_count = 0;
        throw_if_failed(ids->get_count(&id_count));
        for (int32_t j = 1; j <= id_count; ++j) {
            vl::bstr_ptr id_text;
            throw_if_failed(ids->get_item(j, id_text.out()));
            GUID id;
            // An id text that does not parse is still recorded, as a value-initialised GUID; the
            // constructor's look-up then decides whether it names an item.
            if (!vl::text::parse_guid(std::u16string_view(id_text.str()), id))
                id = GUID{};
            // The entry is created only here, so a category with no ids never appears in the map,
            // and two categories with the same name merge into one list.
            result[utf8].push_back(id);
        }
    }
    return result;
}

smart_com<vl::IVCDPropertyItem> VCDPropertyTree::find_sdk_item(const smart_com<vl::IVCDPropertyItems>& items,
                                                               const GUID& id)
{
    smart_com<vl::IVCDPropertyItem> item;
    const vl::bstr_ptr text = guid_to_bstr(id);
    // Only VD_E_NOT_FOUND or a success code other than 0 gives null; any other failing code
    // throws.
    if (!found_or_throw(items->find_item(text.get(), item), VD_E_NOT_FOUND))
        item.reset();
    return item;
}

VCDPropertyTree::VCDPropertyTree(smart_com<vl::IVCDPropertyItems> items)
{
    if (!items)
        return;
    // std::map iterates names in ascending byte order, and that order becomes the order of
    // categories_.
    const auto map = read_category_map(items);
    for (const auto& [name, ids] : map) {
        Category category{name, {}};
        for (const GUID& id : ids) {
            auto sdk_item = find_sdk_item(items, id);
            // An id that does not parse or that the SDK does not know names no
            // property: it is left out rather than failing the whole tree.
            if (!sdk_item)
                continue;
            // The item is built in full before try_emplace, so an id repeated in one category
            // still costs a full SDK walk, but only the first record is kept.
            Item record = build_item(std::move(sdk_item));
            category.items.try_emplace(id, std::move(record));
        }
        // Keeps the invariant that categories() never holds an empty category.
        if (!category.items.empty())
            categories_.push_back(std::move(category));
    }
}

std::vector<smart_com<vl::IVCDPropertyElement>> read_element_list(const smart_com<vl::IVCDPropertyItem>& item)
{
    smart_com<vl::IVCDPropertyElements> elements;
    throw_if_failed(item->get_elements(elements));
    int32_t count = 0;
    throw_if_failed(elements->get_count(&count));
    std::vector<smart_com<vl::IVCDPropertyElement>> list;
    // A negative count reserves nothing instead of converting to a huge size_t.
    list.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
    for (int32_t i = 1; i <= count; ++i) {
        smart_com<vl::IVCDPropertyElement> e;
        throw_if_failed(elements->get_item(i, e));
        list.push_back(std::move(e));
    }
    return list;
}

std::vector<smart_com<vl::IVCDPropertyInterface>> read_interface_list(const smart_com<vl::IVCDPropertyElement>& element)
{
    int32_t count = 0;
    throw_if_failed(element->get_interface_count(&count));
    std::vector<smart_com<vl::IVCDPropertyInterface>> list;
    list.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
    for (int32_t i = 1; i <= count; ++i) {
        smart_com<vl::IVCDPropertyInterface> iface;
        throw_if_failed(element->get_interface(i, iface));
        list.push_back(std::move(iface));
    }
    return list;
}

VCDPropertyTree::Interface build_vcd_interface(smart_com<vl::IVCDPropertyInterface> iface)
{
    return VCDPropertyTree::Interface{std::move(iface)};
}

VCDPropertyTree::Element build_element(smart_com<vl::IVCDPropertyElement> element)
{
    VCDPropertyTree::Element record;
    // The name is read before the interfaces, so a failing get_name throws before any interface is
    // fetched.
    record.name = read_name([&](vl::BSTR* out) { return element->get_name(out); });
    record.element = element;
    for (auto& iface : read_interface_list(element)) {
        GUID id;
        throw_if_failed(iface->get_interface_id(&id));
        // Interfaces are keyed by the id they report; a repeated id keeps the first one.
        record.interfaces.try_emplace(id, build_vcd_interface(std::move(iface)));
    }
    return record;
}

VCDPropertyTree::Item build_item(smart_com<vl::IVCDPropertyItem> item)
{
    VCDPropertyTree::Item record;
    record.name = read_name([&](vl::BSTR* out) { return item->get_name(out); });
    for (auto& element : read_element_list(item)) {
        // The element is built before its id is read, so a failing get_id throws after the SDK
        // calls of the element's build.
        VCDPropertyTree::Element e = build_element(element);
        GUID id;
        throw_if_failed(element->get_id(&id));
        record.elements.try_emplace(id, std::move(e));
    }
    return record;
}

// ---------------------------------------------------------------- look-ups
const VCDPropertyTree::Element* VCDPropertyTree::locate(const GUID& item, const GUID& element) const
{
    // A category that lists the item but lacks the element does not end the search; the next
    // category is tried.
    for (const auto& category : categories_) {
        const auto i = category.items.find(item);
        if (i == category.items.end())
            continue;
        const auto e = i->second.elements.find(element);
        if (e != i->second.elements.end())
            return &e->second;
    }
    return nullptr;
}

namespace {

smart_com<vl::IVCDPropertyInterface> ask_interface(const VCDPropertyTree::Element& element, const GUID& iid)
{
    smart_com<vl::IVCDPropertyInterface> iface;
    const vl::bstr_ptr text = guid_to_bstr(iid);
    // The SDK is asked by the interface id's text each time; the interfaces map built at
    // construction is not consulted here.
    if (!found_or_throw(element.element->find_interface(text.get(), iface), VD_E_NOINTERFACE))
        iface.reset();
    return iface;
}

} // namespace

smart_com<vl::IVCDPropertyInterface> VCDPropertyTree::find_interface(const GUID& item, const GUID& element,
                                                                     const GUID& iid)
{
    const Element* found = locate(item, element);
    if (found == nullptr)
        return {};
    auto iface = ask_interface(*found, iid);
    if (!iface)
        return {};
    // An item listed under several categories has a record in each: the
    // element leaves all of them, or it would still be described once more.
    for (auto c = categories_.begin(); c != categories_.end();) {
        if (auto i = c->items.find(item); i != c->items.end()) {
            i->second.elements.erase(element);
            // Example: an item in categories A and B holds elements e1 and e2. Taking e1 leaves e2
            // in both. Taking e2 then erases the item from both, and A or B goes too if that item
            // was its only one.
            if (i->second.elements.empty())
                c->items.erase(i);
        }
        if (c->items.empty())
            c = categories_.erase(c);
        else
            ++c;
    }
    return iface;
}

smart_com<vl::IVCDPropertyInterface> VCDPropertyTree::peek_interface(const GUID& item, const GUID& element,
                                                                     const GUID& iid) const
{
    const Element* found = locate(item, element);
    // The element stays in the tree whatever the answer, so the generic mapping can still describe
    // it later.
    return found == nullptr ? nullptr : ask_interface(*found, iid);
}

void VCDPropertyTree::remove_item(const GUID& item)
{
    for (auto c = categories_.begin(); c != categories_.end();) {
        // Erasing an id a category lacks changes nothing, so every category can be visited without
        // checking first.
        c->items.erase(item);
        if (c->items.empty())
            c = categories_.erase(c);
        else
            ++c;
    }
}

// ---------------------------------------------------------------- typed look-ups
namespace {

template <class I>
smart_com<I> typed(smart_com<vl::IVCDPropertyInterface> iface)
{
    smart_com<I> result;
    // A null interface passes through as null without a query; a failed QueryInterface gives null
    // only for VD_E_NOINTERFACE or a success code other than 0, and any other failure throws.
    if (iface && !found_or_throw(iface->QueryInterface(I::IID, result), VD_E_NOINTERFACE))
        result.reset();
    return result;
}

} // namespace

smart_com<vl::IVCDAbsoluteValueProperty> find_absolute_value_interface(VCDPropertyTree& tree, const GUID& item,
                                                                       const GUID& element)
{
    using I = vl::IVCDAbsoluteValueProperty;
    // The same I::IID is asked of the element and then queried on the interface it returns.
    return typed<I>(tree.find_interface(item, element, I::IID));
}

smart_com<vl::IVCDSwitchProperty> find_switch_interface(VCDPropertyTree& tree, const GUID& item, const GUID& element)
{
    using I = vl::IVCDSwitchProperty;
    return typed<I>(tree.find_interface(item, element, I::IID));
}

smart_com<vl::IVCDRangeProperty> find_range_interface(VCDPropertyTree& tree, const GUID& item, const GUID& element)
{
    using I = vl::IVCDRangeProperty;
    return typed<I>(tree.find_interface(item, element, I::IID));
}

smart_com<vl::IVCDButtonProperty> find_button_interface(VCDPropertyTree& tree, const GUID& item, const GUID& element)
{
    using I = vl::IVCDButtonProperty;
    return typed<I>(tree.find_interface(item, element, I::IID));
}

smart_com<vl::IVCDStringListProperty> find_string_list_interface(VCDPropertyTree& tree, const GUID& item,
                                                                 const GUID& element)
{
    using I = vl::IVCDStringListProperty;
    return typed<I>(tree.find_interface(item, element, I::IID));
}

smart_com<vl::IVCDRangeProperty> peek_range_interface(const VCDPropertyTree& tree, const GUID& item,
                                                      const GUID& element)
{
    using I = vl::IVCDRangeProperty;
    return typed<I>(tree.peek_interface(item, element, I::IID));
}

smart_com<vl::IVCDAbsoluteValueProperty> peek_absolute_value_interface(const VCDPropertyTree& tree, const GUID& item,
                                                                       const GUID& element)
{
    using I = vl::IVCDAbsoluteValueProperty;
    return typed<I>(tree.peek_interface(item, element, I::IID));
}

} // namespace VDGenTL::Util
