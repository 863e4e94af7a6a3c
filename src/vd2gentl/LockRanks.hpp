#pragma once
// The ranks of the backend's mutexes in the producer's one lock order. The
// order is written in docs/concurrency.md; the library's ranks
// (gentl_base/lock_order.hpp) leave gaps, and each rank here takes the gap
// that the order gives it, checked below against its neighbours.
#include "gentl_base/lock_order.hpp"

namespace VDGenTL::LockRanks {

using GenTL::Sync::LockRank;

inline constexpr LockRank sdk_loader{30, "SDK loader"};
inline constexpr LockRank interface_listener{75, "interface listener"};
inline constexpr LockRank grabber_cache{80, "grabber cache"};
inline constexpr LockRank sdk_attachments{85, "SDK attachments"};
inline constexpr LockRank grabber_calls{95, "grabber calls"};
inline constexpr LockRank frame_relay{100, "frame relay"};
inline constexpr LockRank listener_relay{105, "listener relay"};
inline constexpr LockRank stranded_listeners{155, "stranded listeners"};

// The mutexes that every camera's work takes (opening a device, listing
// devices, loading the SDK, opening a system). No grabber call is made under
// one: a call waits for that camera's stop, format change or close, and so
// the others would wait for it too. Debug builds abort on such a call.
inline constexpr LockRank taken_by_every_camera[] = {LockRank::system_registry, sdk_loader, LockRank::device_list,
                                                     grabber_cache};

static_assert(LockRank::system_registry < sdk_loader && sdk_loader < LockRank::system_close);
static_assert(LockRank::port < interface_listener && LockRank::device_children < interface_listener &&
              interface_listener < grabber_cache);
static_assert(LockRank::device_children < grabber_cache && grabber_cache < sdk_attachments &&
              sdk_attachments < LockRank::stream_control);
static_assert(LockRank::stream_control < grabber_calls && grabber_calls < frame_relay);
static_assert(LockRank::stream_control < frame_relay && frame_relay < listener_relay &&
              listener_relay < LockRank::frame);
static_assert(LockRank::handle_map < stranded_listeners && stranded_listeners < LockRank::object_tracker);

} // namespace VDGenTL::LockRanks
