#pragma once
// A snapshot of a camera's SDK property set, taken once per description
// build of the remote device: categories -> items -> elements -> interfaces.
// Feature code takes the interfaces it maps out of the tree, so that the
// generic property mapping, which runs last, describes every element at most
// once. The tree lives on the building thread only; it has no lock.
#include "vidorra/vidorra.hpp"

#include <map>
#include <string>
#include <vector>

namespace VDGenTL::Util {

using VidorraLib::GUID;
using VidorraLib::smart_com;

// Failing SDK result codes are thrown as this type inside the property code;
// VDGenTL::GenICam::wrap_catch_hr turns them into GenTL errors at the edge
// of every feature callback.
using SdkFailure = long;

// Throws hr (as SdkFailure) when it is negative.
inline void throw_if_failed(VidorraLib::HRESULT hr)
{
    if (hr < 0)
        throw static_cast<SdkFailure>(hr);
}

// The result of a look-up that may find nothing: true when it found the
// object, false when the SDK answers that there is none (`absent`, or a
// success code other than 0); any other failure is thrown (SdkFailure), so
// that a failed look-up never reads as a missing property.
inline bool found_or_throw(VidorraLib::HRESULT hr, VidorraLib::HRESULT absent)
{
    if (hr == 0)
        return true;
    if (hr > 0 || hr == absent)
        return false;
    throw static_cast<SdkFailure>(hr);
}

// GUID order of every map of the tree: the 16 bytes as they lie in memory,
// compared as unsigned bytes (memcmp order), which is VidorraLib::GUID's <.
struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const { return a < b; }
};

// The braced upper-case registry text of the GUID as an SDK string (BSTR),
// freed when the holder dies. Null only when the SDK cannot allocate.
VidorraLib::bstr_ptr guid_to_bstr(const GUID& id);

// The UTF-8 text of a BSTR up to its first zero character; the BSTR is freed.
std::string take_bstr_utf8(VidorraLib::BSTR text);

class VCDPropertyTree {
public:
    struct Interface {
        smart_com<VidorraLib::IVCDPropertyInterface> iface;
    };
    struct Element {
        std::string name;
        smart_com<VidorraLib::IVCDPropertyElement> element;
        std::map<GUID, Interface, GuidLess> interfaces; // by interface id
    };
    struct Item {
        std::string name;
        std::map<GUID, Element, GuidLess> elements; // by element id
    };
    struct Category {
        std::string name;                     // the SDK's category name, UTF-8
        std::map<GUID, Item, GuidLess> items; // by item id
    };

    // Reads the whole property set; a null collection (none at all) gives
    // an empty tree. Every SDK call of the walk that fails throws its result
    // code (SdkFailure): a tree is never one that a failure left half-read.
    // Only an item id that the SDK answers VD_E_NOT_FOUND for is left out.
    // The collection is released either way.
    explicit VCDPropertyTree(smart_com<VidorraLib::IVCDPropertyItems> items);

    // In ascending byte order of their names; never an empty category.
    const std::vector<Category>& categories() const { return categories_; }
    bool empty() const { return categories_.empty(); }

    // The interface iid of the element of the item, or null. Only the first
    // category holding both GUIDs is asked. When found, the element leaves
    // the tree (from every category listing the item); an item left without
    // elements and a category left without items go with it. Null only when
    // the tree lacks the element or the SDK answers VD_E_NOINTERFACE; any
    // other failure throws its code (SdkFailure).
    smart_com<VidorraLib::IVCDPropertyInterface> find_interface(const GUID& item, const GUID& element, const GUID& iid);
    // The same look-up without taking anything out of the tree.
    smart_com<VidorraLib::IVCDPropertyInterface> peek_interface(const GUID& item, const GUID& element,
                                                                const GUID& iid) const;
    // Removes the item from every category; categories left empty go too.
    void remove_item(const GUID& item);

    // Construction steps, each over one SDK object.
    // Category name -> item ids in the SDK's order; a failing call throws.
    static std::map<std::string, std::vector<GUID>>
    read_category_map(const smart_com<VidorraLib::IVCDPropertyItems>& items);
    // The item of that id, or null when the SDK answers VD_E_NOT_FOUND; any
    // other failure throws.
    static smart_com<VidorraLib::IVCDPropertyItem> find_sdk_item(const smart_com<VidorraLib::IVCDPropertyItems>& items,
                                                                 const GUID& id);

private:
    // The element's record in the first category holding both GUIDs, or null.
    const Element* locate(const GUID& item, const GUID& element) const;

    std::vector<Category> categories_;
};

// Record builders of the construction (an SDK failure throws SdkFailure).
VCDPropertyTree::Item build_item(smart_com<VidorraLib::IVCDPropertyItem> item);
VCDPropertyTree::Element build_element(smart_com<VidorraLib::IVCDPropertyElement> element);
VCDPropertyTree::Interface build_vcd_interface(smart_com<VidorraLib::IVCDPropertyInterface> iface);
// Element 1 ... count of the item; a failed fetch throws.
std::vector<smart_com<VidorraLib::IVCDPropertyElement>>
read_element_list(const smart_com<VidorraLib::IVCDPropertyItem>& item);
// Interface 1 ... count of the element; a failed fetch throws.
std::vector<smart_com<VidorraLib::IVCDPropertyInterface>>
read_interface_list(const smart_com<VidorraLib::IVCDPropertyElement>& element);

// ---------------------------------------------------------------- typed look-ups
// The typed interface of one (item, element) of the tree, or null when the
// tree lacks the element or the SDK answers that the element lacks that
// interface (VD_E_NOINTERFACE); any other failure throws (SdkFailure). The
// find_ forms take the element out of the tree as soon as its SDK object
// offers the interface (even when the typed query then fails); the peek_
// forms leave the tree unchanged.
smart_com<VidorraLib::IVCDAbsoluteValueProperty> find_absolute_value_interface(VCDPropertyTree& tree, const GUID& item,
                                                                               const GUID& element);
smart_com<VidorraLib::IVCDSwitchProperty> find_switch_interface(VCDPropertyTree& tree, const GUID& item,
                                                                const GUID& element);
smart_com<VidorraLib::IVCDRangeProperty> find_range_interface(VCDPropertyTree& tree, const GUID& item,
                                                              const GUID& element);
smart_com<VidorraLib::IVCDButtonProperty> find_button_interface(VCDPropertyTree& tree, const GUID& item,
                                                                const GUID& element);
smart_com<VidorraLib::IVCDStringListProperty> find_string_list_interface(VCDPropertyTree& tree, const GUID& item,
                                                                         const GUID& element);
smart_com<VidorraLib::IVCDRangeProperty> peek_range_interface(const VCDPropertyTree& tree, const GUID& item,
                                                              const GUID& element);
smart_com<VidorraLib::IVCDAbsoluteValueProperty> peek_absolute_value_interface(const VCDPropertyTree& tree,
                                                                               const GUID& item, const GUID& element);

} // namespace VDGenTL::Util
