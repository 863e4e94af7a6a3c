#pragma once
// Where a module stands among the modules a close can reach: the keys of its
// system, interface, device and stream, from the top down to the module
// itself. A close covers its module and everything below it, so two closes
// meet when one lies on the other's line; a close waits only for the earlier
// closes it meets (CloseWork), never for those of another camera or system.
//
// Keys are 32 bits: once they wrap, two unrelated modules may share one and
// look related, which costs a needless wait, never a missed one.
#include <array>
#include <cstdint>

namespace GenTL::Producer {

class CloseLine {
public:
    static constexpr unsigned max_depth = 4;

    // The library itself, above every module: the last GCCloseLib's line,
    // which meets every close.
    constexpr CloseLine() noexcept = default;

    // The line of a new module right below this one, with a key of its own.
    [[nodiscard]] CloseLine below() const noexcept;

    // True when one of the two lines runs through the other's module.
    bool meets(const CloseLine& other) const noexcept
    {
        const unsigned common = depth_ < other.depth_ ? depth_ : other.depth_;
        for (unsigned i = 0; i < common; ++i)
            if (keys_[i] != other.keys_[i])
                return false;
        return true;
    }

private:
    std::array<uint32_t, max_depth> keys_{};
    uint8_t depth_ = 0;
};

} // namespace GenTL::Producer
