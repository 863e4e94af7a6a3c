/*
 * Fixed GUIDs naming camera property items and the elements inside them, the keys that
 * VCDPropertyTree's look-ups take as (item, element) pairs. Each is an inline constexpr, so
 * make_guid must turn its text into a GUID during compilation, and every translation unit shares
 * one definition of each constant.
 */
#pragma once
// Ids of the camera properties that the backend knows by name.
#include "vidorra/vidorra.hpp"

namespace VDGenTL::Util::PropertyIds {

using VidorraLib::make_guid;

// Items
inline constexpr VidorraLib::GUID exposure_item = make_guid("{90D5702E-E43B-4366-AAEB-7A7A10B448B4}");
// The tree's maps order these GUIDs by GuidLess, which compares their bytes in memory, so the
// tree's order follows those bytes and not the order in which they are declared here.
inline constexpr VidorraLib::GUID trigger_item = make_guid("{90D57031-E43B-4366-AAEB-7A7A10B448B4}");
inline constexpr VidorraLib::GUID gain_item = make_guid("{284C0E0F-010B-45BF-8291-09D90A459B28}");
inline constexpr VidorraLib::GUID brightness_item = make_guid("{284C0E0B-010B-45BF-8291-09D90A459B28}");
inline constexpr VidorraLib::GUID gamma_item = make_guid("{284C0E06-010B-45BF-8291-09D90A459B28}");
inline constexpr VidorraLib::GUID white_balance_item = make_guid("{284C0E0D-010B-45BF-8291-09D90A459B28}");
inline constexpr VidorraLib::GUID reverse_x_item = make_guid("{E33B9C58-0BF8-442D-8035-B4ABD7AF44AA}");
inline constexpr VidorraLib::GUID reverse_y_item = make_guid("{E33B9C58-0BF8-442D-8035-B4ABD7AF44AB}");
inline constexpr VidorraLib::GUID exposure_auto_item = make_guid("{546541AD-C815-4D82-AFA9-9D59AF9F399E}");
inline constexpr VidorraLib::GUID gpio_item = make_guid("{86D89D69-9880-4618-9BF6-DED5E8383449}");
inline constexpr VidorraLib::GUID strobe_item = make_guid("{DC320EDE-DF2E-4A90-B926-71417C71C57C}");

// Elements
inline constexpr VidorraLib::GUID value_element = make_guid("{B57D3000-0AC6-4819-A609-272A33140ACA}");
// An element id is only looked up inside one item's own element map (VCDPropertyTree::locate), so
// the same element id can serve under several items without clashing.
inline constexpr VidorraLib::GUID auto_element = make_guid("{B57D3001-0AC6-4819-A609-272A33140ACA}");
inline constexpr VidorraLib::GUID auto_reference_element = make_guid("{6519038C-1AD8-4E91-9021-66D64090CC85}");
inline constexpr VidorraLib::GUID auto_max_element = make_guid("{6519038F-1AD8-4E91-9021-66D64090CC85}");
inline constexpr VidorraLib::GUID auto_max_auto_element = make_guid("{65190390-1AD8-4E91-9021-66D64090CC85}");
inline constexpr VidorraLib::GUID software_trigger_element = make_guid("{FDB4003C-552C-4FAA-B87B-42E888D54147}");
inline constexpr VidorraLib::GUID trigger_polarity_element = make_guid("{B6E013CA-76C7-4DDD-9AC8-A17E07C5E3F1}");
inline constexpr VidorraLib::GUID trigger_exposure_mode_element = make_guid("{7685BF04-C9C9-4AE2-BA69-1278B77F97F6}");
inline constexpr VidorraLib::GUID trigger_source_element = make_guid("{859A76B9-E289-472B-AB05-C9B3F26DCAA0}");
inline constexpr VidorraLib::GUID trigger_delay_element = make_guid("{C337CFB8-EA08-4E69-A655-586937B6AFEC}");
// Each colour channel is its own element, so each needs its own look-up; a find_ look-up of one
// channel takes only that element out of the tree and leaves its siblings for later look-ups.
inline constexpr VidorraLib::GUID white_balance_red_element = make_guid("{6519038B-1AD8-4E91-9021-66D64090CC85}");
inline constexpr VidorraLib::GUID white_balance_green_element = make_guid("{8407E480-175A-498C-8171-08BD987CC1AC}");
inline constexpr VidorraLib::GUID white_balance_blue_element = make_guid("{6519038A-1AD8-4E91-9021-66D64090CC85}");
// The read and write ids of a line are separate elements, so taking one out of the tree with a
// find_ call leaves the other still there for the generic mapping.
inline constexpr VidorraLib::GUID line0_value_element = make_guid("{7D006621-761D-4B88-9C5F-8B906857A500}");
inline constexpr VidorraLib::GUID line1_value_element = make_guid("{7D006621-761D-4B88-9C5F-8B906857A501}");
inline constexpr VidorraLib::GUID line1_write_element = make_guid("{7D006621-761D-4B88-9C5F-8B906857A502}");
inline constexpr VidorraLib::GUID line0_read_element = make_guid("{7D006621-761D-4B88-9C5F-8B906857A503}");

} // namespace VDGenTL::Util::PropertyIds
