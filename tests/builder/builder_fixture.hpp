/*
 * Shared test scaffolding: a reference register description, a Fixture that pairs a RegisterMap
 * with a GenApiInterfaceBuilder built from that text, and helpers that reduce builder output to
 * name lists. Tests create a Fixture, call the builder's adders, and then inspect the builder's
 * document through names() and document_order(). They also read and write the map directly.
 * dangling_links() works on a finished description text instead: it parses the XML on its own and
 * reports each link whose target no top-level node defines.
 */
#pragma once
// A small reference description in the shape of the SFNC documents and a
// builder over it, shared by the builder and description tests.
#include "GenApiInterfaceBuilder.hpp"

#include <pugixml.hpp>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace builder_test {

// Tests compare against exact values in this text: the Port's ToolTip, DeviceControl's five
// pFeature entries in this order, DeviceReset's CommandValue 5, Linescan's Value 1 and Width's
// ToolTip. Editing any of these changes what the builder and description tests expect. Many links
// here, such as DeviceVendorNameReg or AreaOk, name nodes this text never defines, so
// dangling_links() on the raw text is not empty.
inline const std::string reference_xml = R"(<?xml version="1.0" encoding="utf-8"?>
<!-- test reference -->
<RegisterDescription ModelName="Ref" VendorName="Test" StandardNameSpace="None" SchemaMajorVersion="1"
    SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0"
    ProductGuid="11111111-2222-3333-4444-555555555555" VersionGuid="66666666-7777-8888-9999-000000000000"
    xmlns="http://www.genicam.org/GenApi/Version_1_1" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"
    xsi:schemaLocation="http://www.genicam.org/GenApi/Version_1_1 GenApiSchema_Version_1_1.xsd">
  <Group Comment="Categories">
    <Category Name="Root" NameSpace="Standard">
      <pFeature>DeviceControl</pFeature>
      <pFeature>ImageFormatControl</pFeature>
    </Category>
    <Category Name="DeviceControl" NameSpace="Standard">
      <ToolTip>Device information and control.</ToolTip>
      <pFeature>DeviceVendorName</pFeature>
      <pFeature>DeviceScanType</pFeature>
      <pFeature>DeviceReset</pFeature>
      <pFeature>DeviceTemperature</pFeature>
      <pFeature>DeviceSerialNumber</pFeature>
    </Category>
    <Category Name="ImageFormatControl" NameSpace="Standard">
      <pFeature>Width</pFeature>
      <pFeature>PixelFormat</pFeature>
      <pFeature>ReverseX</pFeature>
    </Category>
  </Group>
  <Group Comment="Features">
    <Port Name="Device" NameSpace="Standard">
      <ToolTip>Port of the remote device.</ToolTip>
    </Port>
    <String Name="DeviceVendorName" NameSpace="Standard">
      <ToolTip>Name of the manufacturer.</ToolTip>
      <DisplayName>Device Vendor Name</DisplayName>
      <Visibility>Beginner</Visibility>
      <pIsAvailable>DeviceVendorNameAvailable</pIsAvailable>
      <ImposedAccessMode>RO</ImposedAccessMode>
      <pError>DeviceErrors</pError>
      <pAlias>VendorAlias</pAlias>
      <pInvalidator>DeviceReset</pInvalidator>
      <pInvalidator>AbsentInvalidator</pInvalidator>
      <pValue>DeviceVendorNameReg</pValue>
    </String>
    <Enumeration Name="DeviceScanType" NameSpace="Standard">
      <ToolTip>Scan type of the sensor.</ToolTip>
      <pIsImplemented>ScanTypeImplemented</pIsImplemented>
      <EnumEntry Name="Areascan" NameSpace="Standard"><pIsAvailable>AreaOk</pIsAvailable><Value>0</Value></EnumEntry>
      <EnumEntry Name="Linescan" NameSpace="Standard"><Value>1</Value></EnumEntry>
      <pValue>DeviceScanTypeReg</pValue>
      <pSelected>Width</pSelected>
    </Enumeration>
    <Command Name="DeviceReset" NameSpace="Standard">
      <ToolTip>Resets the device.</ToolTip>
      <pValue>DeviceResetReg</pValue>
      <CommandValue>5</CommandValue>
    </Command>
    <Float Name="DeviceTemperature" NameSpace="Standard">
      <Visibility>Expert</Visibility>
      <pValue>DeviceTemperatureReg</pValue>
      <pMin>TempMin</pMin>
      <Max>150.5</Max>
      <Unit>C</Unit>
    </Float>
    <String Name="DeviceSerialNumber" NameSpace="Standard">
      <pValue>SerialReg</pValue>
    </String>
    <Integer Name="Width" NameSpace="Standard">
      <ToolTip>Width of the image.</ToolTip>
      <pIsLocked>TLParamsLocked</pIsLocked>
      <pValueCopy>WidthCopy</pValueCopy>
      <pValue>WidthReg</pValue>
      <pMin>WidthMinReg</pMin>
      <Max>4096</Max>
      <Inc>4</Inc>
    </Integer>
    <Enumeration Name="PixelFormat" NameSpace="Standard">
      <EnumEntry Name="Mono8" NameSpace="Standard"><Value>17301505</Value></EnumEntry>
      <EnumEntry Name="Mono16" NameSpace="Standard"><Value>17825799</Value></EnumEntry>
      <pValue>PixelFormatReg</pValue>
    </Enumeration>
    <Boolean Name="ReverseX" NameSpace="Standard">
      <pValue>ReverseXReg</pValue>
    </Boolean>
  </Group>
</RegisterDescription>
)";

// The description info that every Fixture hands to its builder. No test in the builder tests
// checks these three strings.
inline GenTL::Producer::RegisterDescriptionInfo test_info() { return {"Test Vendor", "Model 1.0", "A test module"}; }

struct Fixture {
    // Declared before builder so that it is constructed first; the builder's constructor receives
    // it, and members are initialised in declaration order.
    GenTL::Producer::Util::RegisterMap map;
    GenTL::Producer::Util::GenApiInterfaceBuilder builder;

    // The reference and port name can be overridden. A port name that the reference does not
    // define still gets a Port node, with only its name set. Broken or non-XML text is accepted,
    // and the builder then imports what parsed or nothing.
    explicit Fixture(const std::string& ref = reference_xml, std::string_view port = "Device")
        : builder(map, ref.data(), ref.size(), port, test_info())
    {
    }
};

// Keeps link order and duplicates, so ElementsAre checks both the names and how often each
// appears.
inline std::vector<std::string> names(const genicam_gen::links& l)
{
    std::vector<std::string> out;
    for (const auto& e : l)
        out.push_back(e.Name);
    return out;
}

// Node names in the document's iteration order, which is the order the builder added them. A name
// added twice appears twice.
inline std::vector<std::string> document_order(const genicam_gen::Document& doc)
{
    std::vector<std::string> out;
    for (const auto& n : doc)
        out.emplace_back(n.name());
    return out;
}

// Every link in a description text that names no node (elements "pX", the
// pOffset attribute, formula variables): what a GenApi engine rejects.
inline std::vector<std::string> dangling_links(const std::string& xml)
{
    // Text that does not parse yields one marker entry instead of an empty list, so a test
    // expecting no dangling links still fails.
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size()))
        return {"<unparsable>"};
    // First pass: every element directly under RegisterDescription, or under any depth of Group
    // elements, counts as a node. Its Name is known and the element is kept for the second pass.
    std::set<std::string> names;
    std::vector<pugi::xml_node> nodes;
    // A lambda cannot name itself, so it receives itself as self in order to recurse into nested
    // Groups.
    auto collect = [&](auto&& self, pugi::xml_node parent) -> void {
        for (auto c : parent.children()) {
            if (c.type() != pugi::node_element)
                continue;
            if (std::string_view{c.name()} == "Group") {
                self(self, c);
                continue;
            }
            names.insert(c.attribute("Name").as_string());
            nodes.push_back(c);
        }
    };
    // If there is no RegisterDescription root, the empty node has no children, so nothing is
    // collected and the result is an empty list.
    collect(collect, doc.child("RegisterDescription"));
    std::vector<std::string> bad;
    // Second pass: walks every descendant of a top-level node. A whole Extension subtree is
    // skipped, links inside it included.
    auto check = [&](auto&& self, pugi::xml_node e) -> void {
        for (auto c : e.children()) {
            if (c.type() != pugi::node_element)
                continue;
            const std::string_view n = c.name();
            if (n == "Extension")
                continue;
            // Any element named 'p' followed by an uppercase letter (pValue, pFeature,
            // pIsAvailable) is a link. Its text must be a known name. A report reads
            // "Owner/element=target", where Owner is the direct parent: an EnumEntry's link is
            // reported under the entry's name, e.g. "Areascan/pIsAvailable=AreaOk".
            if (n.size() > 1 && n[0] == 'p' && n[1] >= 'A' && n[1] <= 'Z' && !names.contains(c.text().as_string()))
                bad.push_back(std::string(e.attribute("Name").as_string()) + "/" + std::string(n) + "=" +
                              c.text().as_string());
            // pOffset is a link carried as an attribute, and it is checked on any element at any
            // depth.
            if (auto off = c.attribute("pOffset"); off && !names.contains(off.as_string()))
                bad.push_back(std::string(e.attribute("Name").as_string()) + "/pOffset=" + off.as_string());
            // Recurse after the checks, so links in nested children such as EnumEntry elements are
            // reached.
            self(self, c);
        }
    };
    for (auto n : nodes)
        check(check, n);
    return bad;
}

} // namespace builder_test
