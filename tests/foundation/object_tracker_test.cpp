/*
 * ObjectTracker counts live objects per class name; add and remove take a name and an address.
 * count() returns the total and, when it is not zero, prints "N objects left alive" to standard
 * error, followed by one line per class. Classes are keyed by the text of their name, not its
 * address. A class whose count has fallen to 0 is still listed, and removing an address that is
 * not present changes nothing. One set of tests feeds a standalone tracker raw addresses; the
 * other builds TrackedObject subclasses, which register with the global tracker that
 * ObjectTrackerCount reads.
 */
#include "Diagnostics.hpp"
#include "ObjectTracker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using GenTL::Producer::Util::ObjectTracker;
using GenTL::Producer::Util::TrackedObject;

namespace {

const char kSystemName[] = "SystemImpl";
const char kBufferName[] = "Buffer";

// Passes kSystemName to TrackedObject, so each FakeSystem alive counts under "SystemImpl" in the
// global tracker.
struct FakeSystem : TrackedObject {
    FakeSystem() : TrackedObject(kSystemName) {}
};
struct FakeBuffer : TrackedObject {
    FakeBuffer() : TrackedObject(kBufferName) {}
    // Gives the fake a member to copy, so the copy made in a test below is a full object.
    std::vector<char> memory = std::vector<char>(64);
};
struct FakeBufferWithOwnMemory : FakeBuffer {}; // counts under its base's name

// getline drops each '\n', so lines compare with plain strings.
std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// ObjectTrackerCount with its standard-error listing.
size_t count_with_listing(std::string& listing)
{
    // ObjectTrackerCount prints its listing to standard error; the capture turns it into the
    // returned text.
    testing::internal::CaptureStderr();
    const size_t n = ObjectTrackerCount();
    listing = testing::internal::GetCapturedStderr();
    return n;
}

} // namespace

TEST(ObjectTracker, ListingFormatAndEmptyClasses)
{
    ObjectTracker tracker;
    int a, b, c;
    tracker.add(kSystemName, reinterpret_cast<TrackedObject*>(&a));
    tracker.add(kBufferName, reinterpret_cast<TrackedObject*>(&b));
    tracker.add(kBufferName, reinterpret_cast<TrackedObject*>(&c));
    tracker.remove(kBufferName, reinterpret_cast<TrackedObject*>(&b));
    // The second removal of b changes nothing: a and c stay, so the count is 2.
    tracker.remove(kBufferName, reinterpret_cast<TrackedObject*>(&b)); // twice: nothing more
    testing::internal::CaptureStderr();
    EXPECT_EQ(tracker.count(), 2u);
    const auto lines = split_lines(testing::internal::GetCapturedStderr());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "2 objects left alive");
    // A set, so only the lines' contents are compared here, not their order.
    EXPECT_EQ(std::set<std::string>(lines.begin() + 1, lines.end()),
              (std::set<std::string>{"  SystemImpl: 1", "  Buffer: 1"}));

    tracker.remove(kBufferName, reinterpret_cast<TrackedObject*>(&c));
    testing::internal::CaptureStderr();
    EXPECT_EQ(tracker.count(), 1u);
    // Classes are listed by name.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "1 objects left alive\n  Buffer: 0\n  SystemImpl: 1\n");
    tracker.remove(kSystemName, reinterpret_cast<TrackedObject*>(&a));
    testing::internal::CaptureStderr();
    EXPECT_EQ(tracker.count(), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ""); // nothing when all died
}

// A class is its name, wherever its text lies: a literal in an inline
// constructor may have another address in each unit that uses it (on
// Windows it does), and the listing still has one line for the class.
TEST(ObjectTracker, OneClassWhateverTheAddressOfItsName)
{
    ObjectTracker tracker;
    static const char other_buffer_name[] = "Buffer";
    // Guards the premise: the two arrays must sit at different addresses for the test to mean
    // anything.
    ASSERT_NE(static_cast<const void*>(other_buffer_name), static_cast<const void*>(kBufferName));
    int a, b;
    tracker.add(kBufferName, reinterpret_cast<TrackedObject*>(&a));
    tracker.add(other_buffer_name, reinterpret_cast<TrackedObject*>(&b));
    testing::internal::CaptureStderr();
    EXPECT_EQ(tracker.count(), 2u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "2 objects left alive\n  Buffer: 2\n");
    // a is removed under the other copy of the name, which works only because names match by their
    // text.
    tracker.remove(other_buffer_name, reinterpret_cast<TrackedObject*>(&a));
    tracker.remove(kBufferName, reinterpret_cast<TrackedObject*>(&b));
    testing::internal::CaptureStderr();
    EXPECT_EQ(tracker.count(), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ObjectTracker, LiveObjectsCountedPerClassUntilAllDie)
{
    std::string listing;
    // The global tracker may already hold objects created elsewhere, so the counts below are taken
    // relative to this value.
    const size_t before = count_with_listing(listing);
    {
        auto system = std::make_unique<FakeSystem>();
        std::vector<std::unique_ptr<FakeBuffer>> buffers;
        buffers.push_back(std::make_unique<FakeBuffer>());
        buffers.push_back(std::make_unique<FakeBufferWithOwnMemory>());
        // The copy constructor registers the copy as well.
        FakeBuffer copy(*buffers[0]); // a copy is one more object
        EXPECT_EQ(count_with_listing(listing), before + 4);
        auto lines = split_lines(listing);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], std::to_string(before + 4) + " objects left alive");
        EXPECT_NE(std::find(lines.begin(), lines.end(), "  SystemImpl: 1"), lines.end()) << listing;
        // Three Buffers: the two in the vector, the one with its own memory counting under its
        // base's name, plus the copy.
        EXPECT_NE(std::find(lines.begin(), lines.end(), "  Buffer: 3"), lines.end()) << listing;

        buffers.clear();
        // The system and the copy remain, before + 2.
        EXPECT_EQ(count_with_listing(listing), before + 2);
        lines = split_lines(listing);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "  Buffer: 1"), lines.end()) << listing;
    }
    // Leaving the scope destroys the system and the copy, which brings the count back to where it
    // began.
    EXPECT_EQ(count_with_listing(listing), before);
    if (before == 0) {
        EXPECT_EQ(listing, "");
    }
}

// Objects leave in any order, one class among others: each removal takes
// exactly its own address, however many of the class are alive.
TEST(ObjectTracker, ManyObjectsLeaveInAnyOrder)
{
    constexpr size_t n = 1000;
    std::vector<char> objects(n);
    const auto object = [&](size_t i) { return reinterpret_cast<TrackedObject*>(&objects[i]); };
    struct Order {
        const char* name;
        std::function<size_t(size_t)> place; // the k-th removal takes this object
    };
    const std::vector<Order> orders = {
        {"oldest first", [](size_t k) { return k; }},
        {"newest first", [](size_t k) { return n - 1 - k; }},
        {"every other, then the rest", [](size_t k) { return k < n / 2 ? 2 * k : 2 * (k - n / 2) + 1; }},
    };
    for (const Order& order : orders) {
        SCOPED_TRACE(order.name);
        ObjectTracker tracker;
        int system = 0;
        tracker.add(kSystemName, reinterpret_cast<TrackedObject*>(&system));
        for (size_t i = 0; i < n; ++i)
            tracker.add(kBufferName, object(i));
        for (size_t k = 0; k < n; ++k) {
            tracker.remove(kBufferName, object(order.place(k)));
            // At k = 499, half the buffers are gone. The repeated removal of place(0) is a no-op,
            // so 1000 − 500 + 1 = 501 remain, counting the system.
            if (k == n / 2 - 1) {
                tracker.remove(kBufferName, object(order.place(0))); // gone already: nothing more
                testing::internal::CaptureStderr();
                EXPECT_EQ(tracker.count(), n - n / 2 + 1);
                const auto lines = split_lines(testing::internal::GetCapturedStderr());
                EXPECT_NE(std::find(lines.begin(), lines.end(), "  Buffer: " + std::to_string(n - n / 2)), lines.end());
            }
        }
        testing::internal::CaptureStderr();
        // Only the system is left. Buffer, now empty, is still listed with 0.
        EXPECT_EQ(tracker.count(), 1u);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("  Buffer: 0\n"), std::string::npos);
    }

    // An address entered twice (the tracker never looks at the object) goes
    // with one removal, every entry of it.
    ObjectTracker tracker;
    tracker.add(kBufferName, object(0));
    tracker.add(kBufferName, object(0));
    tracker.add(kBufferName, object(1));
    // One removal takes both entries of object 0, leaving only object 1.
    tracker.remove(kBufferName, object(0));
    testing::internal::CaptureStderr();
    EXPECT_EQ(tracker.count(), 1u);
    (void)testing::internal::GetCapturedStderr();
}
