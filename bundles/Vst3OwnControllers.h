#pragma once
// The addresses of this binary's live edit controllers (the framework's objects inside our
// controller shells). The framework's controller names itself to its component by address in a
// connection message; the component shell passes such a message on only when the address is one
// of these, and holds the list's lock meanwhile so the controller cannot go away under it (the
// lock may be taken again on that thread: the framework's handling may reach the host, and the
// host may make or release a controller from there).

#include <pluginterfaces/base/ftypes.h>

#include <mutex>

namespace Orvale::vst3 {

class OwnControllers {
public:
    static void add(const void* address);
    static void remove(const void* address);

    /** pass() while the controller at address is one of ours and stays so; else otherwise. */
    template <typename Pass, typename Result>
    static Result ifOwn(Steinberg::int64 address, Pass&& pass, Result otherwise) {
        const std::lock_guard lock(mutex());
        return contains(address) ? pass() : otherwise;
    }

private:
    static std::recursive_mutex& mutex();
    /** Under mutex(). */
    static bool contains(Steinberg::int64 address);
};

} // namespace Orvale::vst3
