// Start-up of the producer library. The factory is constant-initialised;
// its registration is the first dynamic initialiser of the library (this
// unit is linked first), so it runs before every global of the API layer
// that needs one.
#include "LibraryCore.hpp"
#include "SystemFactory.hpp"

namespace VDGenTL {

namespace {

constinit SystemFactory g_systemFactory;

struct FactoryRegistration {
    FactoryRegistration() { GenTL::Producer::register_system_factory(g_systemFactory, "vd2gentl"); }
};
const FactoryRegistration g_factoryRegistration;

} // namespace

SystemFactory& system_factory() { return g_systemFactory; }

} // namespace VDGenTL
