#pragma once
// A host may end its audio thread with pthread_cancel while the thread is inside the plug-in:
// JACK clients close that way, with cancellation of the asynchronous type, so it can land on any
// instruction. Landing inside the engine it unwinds through frames that must not be left half
// way (the engine's in-process marks, the render lock) and through the engine's catch-all
// handlers, and a cancellation that such a handler swallows ends the whole host process
// ("FATAL: exception not rethrown"). So a block runs with cancellation deferred (the audio path
// reaches no cancellation point), and one the host asked for meanwhile lands when the block is
// done, in the host's own frames above us.

#include <pthread.h>

namespace Orvale {

/** Runs render() with the calling thread's cancellation held back until it returns. Neither
    call allocates, locks or enters the kernel. Not a destructor on purpose: the held
    cancellation may unwind from the second call, which a destructor (noexcept) must not. */
template <typename Render>
void renderWithCancellationHeld(Render&& render) {
    int previous = PTHREAD_CANCEL_DEFERRED;
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &previous);
    render();
    pthread_setcanceltype(previous, nullptr);
}

} // namespace Orvale
