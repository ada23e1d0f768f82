#pragma once
// Patchkit::PatcherStateInterface: what a patch sees of a state tree (a preset, or state carried
// over to a replacing patch). Names are NUL-terminated texts that the tree copies and never
// keeps.
//
// Misuse is reported with exceptions and the tree never overwrites: adding a name that exists
// keeps the old value. Not thread-safe: one thread at a time works on a tree.

#include "runtime/DataRef.h"
#include "runtime/ExternalBase.h"
#include "runtime/List.h"
#include "runtime/MultiDataRef.h"
#include "runtime/SerializedBuffer.h"

#include <cstdint>

namespace Patchkit {

class PatcherEventTarget;

class PatcherStateInterface {
public:
    virtual ~PatcherStateInterface() = default;

    /** The sub-state of name, made (replacing any other kind) when needed. */
    virtual PatcherStateInterface& getSubState(const char* name) = 0;
    /** The sub-state at index of name's indexed sub-states, each made when needed. */
    virtual PatcherStateInterface& getSubStateAt(const char* name, std::uint64_t index) = 0;
    /** Reads without inserting: std::out_of_range for a missing name or index,
     *  std::bad_variant_access for an entry of another kind. */
    virtual const PatcherStateInterface& getSubState(const char* name) const = 0;
    virtual const PatcherStateInterface& getSubStateAt(const char* name,
                                                       std::uint64_t index) const = 0;
    /** True when the tree holds no entry (an entry of kind none counts as an entry). */
    virtual bool isEmpty() const = 0;

    // add: enters the value when name is not in the tree yet; otherwise nothing changes, and
    // whatever the caller hands over (moved-in objects, a signal buffer) stays with the caller.
    virtual void add(const char* name, float value) = 0;
    virtual void add(const char* name, double value) = 0;
    virtual void add(const char* name, std::int64_t value) = 0;
    virtual void add(const char* name, std::uint32_t value) = 0;
    virtual void add(const char* name, std::uint64_t value) = 0;
    virtual void add(const char* name, bool value) = 0;
    /** Moves the object in, leaving the caller's holder empty (only when entered). */
    virtual void add(const char* name, HolderPtr<ExternalBase>& value) = 0;
    virtual void add(const char* name, PatcherEventTarget* value) = 0;
    /** Copies the list. */
    virtual void add(const char* name, const list& value) = 0;
    /** Moves the reference in (only when entered); the entry owns the storage the reference
     *  owned, and the caller's reference is left empty. */
    virtual void add(const char* name, DataRef& value) = 0;
    virtual void add(const char* name, MultiDataRef& value) = 0;
    /** Takes ownership of a signal buffer made with new double[] (only when entered). */
    virtual void add(const char* name, double* value) = 0;
    /** Copies the text. */
    virtual void add(const char* name, const char* value) = 0;
    virtual void add(const char* name, SerializedBuffer& value) = 0;

    // Typed reads: a missing name is entered with kind none; a name of another kind (or just
    // entered) throws std::bad_variant_access. A float is not a double.
    virtual float getFloat(const char* name) = 0;
    virtual double getDouble(const char* name) = 0;
    virtual std::int64_t getInt(const char* name) = 0;
    virtual std::uint32_t getUInt32(const char* name) = 0;
    virtual std::uint64_t getUInt64(const char* name) = 0;
    virtual bool getBool(const char* name) = 0;
    /** Moves the object out; the entry keeps an empty holder. */
    virtual HolderPtr<ExternalBase> getExternalPtr(const char* name) = 0;
    virtual PatcherEventTarget* getEventTarget(const char* name) = 0;
    /** A copy of the list. */
    virtual list getList(const char* name) = 0;
    virtual DataRef& getDataRef(const char* name) = 0;
    virtual MultiDataRef& getMultiDataRef(const char* name) = 0;
    /** Hands the signal buffer over (release it with delete[]); later reads give null. */
    virtual double* getSignal(const char* name) = 0;
    /** The text, valid while the entry lives. */
    virtual const char* getString(const char* name) = 0;
    virtual SerializedBuffer& getBuffer(const char* name) = 0;

    /** True when name is in the tree, of any kind; never inserts. */
    virtual bool containsValue(const char* name) const = 0;
    /** True only for the empty tree that stands for "no preset". */
    virtual bool isDummy() const = 0;
};

} // namespace Patchkit
