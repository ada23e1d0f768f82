#pragma once
// Lock-free queues between client threads and the audio thread. enqueue may take another block
// from the heap when the room is used up; tryEnqueue never allocates and fails instead, which
// is what the audio thread uses. dequeue never waits.

#include <cstddef>
#include <utility>

// The single-producer queue orders its slots with standalone fences, which ThreadSanitizer does
// not follow. The queue announces those fences to it when the compiler reports the sanitizer
// through __has_feature; GCC reports it through __SANITIZE_THREAD__ instead.
#if defined(__SANITIZE_THREAD__) && !defined(AE_TSAN_ANNOTATE_RELEASE)
namespace moodycamel {
inline int ae_tsan_global;
}
extern "C" void AnnotateHappensBefore(const char*, int, void*);
extern "C" void AnnotateHappensAfter(const char*, int, void*);
#define AE_TSAN_ANNOTATE_RELEASE() AnnotateHappensBefore(__FILE__, __LINE__, (void*)(&::moodycamel::ae_tsan_global))
#define AE_TSAN_ANNOTATE_ACQUIRE() AnnotateHappensAfter(__FILE__, __LINE__, (void*)(&::moodycamel::ae_tsan_global))
#endif

#include <concurrentqueue/concurrentqueue.h>
#include <readerwriterqueue/readerwriterqueue.h>

namespace Patchkit {

template <typename T>
class EventQueueBase {
public:
    virtual ~EventQueueBase() = default;
    /** False only when the heap refuses another block. */
    virtual bool enqueue(const T& item) = 0;
    /** Never allocates; false when the queue's room is used up. */
    virtual bool tryEnqueue(const T& item) = 0;
    /** False when the queue is empty. */
    virtual bool dequeue(T& item) = 0;
};

template <typename T, typename Q>
class EventQueue final : public EventQueueBase<T> {
public:
    explicit EventQueue(std::size_t initialRoom) : queue(initialRoom) {}

    bool enqueue(const T& item) override { return queue.enqueue(item); }
    bool tryEnqueue(const T& item) override { return queue.try_enqueue(item); }
    bool dequeue(T& item) override { return queue.try_dequeue(item); }

private:
    Q queue;
};

/** One producer, one consumer; blocks of at most 512 slots. */
template <typename T>
using SingleProducerQueue = EventQueue<T, moodycamel::ReaderWriterQueue<T, 512>>;

/** Any number of producers, one consumer. */
template <typename T>
using MultiProducerQueue = EventQueue<T, moodycamel::ConcurrentQueue<T>>;

} // namespace Patchkit
