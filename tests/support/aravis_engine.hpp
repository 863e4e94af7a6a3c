#pragma once
// An independent GenApi engine (Aravis's) over one GenTL port of a loaded
// producer: the description is read through the port and parsed by Aravis,
// whose register accesses go through GCReadPort / GCWritePort.
#include "gentl_consumer.hpp"
#include "port_description.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _ArvGc ArvGc;

namespace vd_test {

class AravisEngine {
public:
    static constexpr const char* not_available = "(not available)";

    // What value() does with a command: leave it, or execute it.
    enum class Commands { skip, execute };

    AravisEngine(const Cti& cti, void* port, Commands commands = Commands::skip);
    ~AravisEngine();
    AravisEngine(const AravisEngine&) = delete;
    AravisEngine& operator=(const AravisEngine&) = delete;

    const Description& description() const { return description_; }

    // The feature's value as text (enumerations by entry name, booleans as
    // "true" / "false", floats in their shortest exact form); a command
    // reads "(command)", or "executed" once executed. Fails the test on any
    // engine error.
    std::string value(const std::string& name);
    // Writes a value given as value() gives it (not to commands); the
    // engine's error message, empty on success. Never fails the test itself.
    std::string try_set(const std::string& name, const std::string& text);
    // Writable now: the access mode allows it and the feature is not locked.
    bool writable(const std::string& name);
    // Integer or Float bounds as value() would give them; none for other kinds.
    struct Bounds {
        std::string min, max, inc;
    };
    std::optional<Bounds> bounds(const std::string& name);
    void execute(const std::string& name);
    void set_boolean(const std::string& name, bool value);
    void set_integer(const std::string& name, int64_t value);
    void set_float(const std::string& name, double value);
    // The names of the Float features of the description.
    std::vector<std::string> float_names() const;
    // Every feature of the description whose name does not start with
    // skip_prefix (an empty prefix skips none).
    std::map<std::string, std::string> read_all(std::string_view skip_prefix = {});

private:
    std::string xml_;
    Description description_;
    Commands commands_;
    void* device_ = nullptr;
    ArvGc* gc_ = nullptr;
};

} // namespace vd_test
