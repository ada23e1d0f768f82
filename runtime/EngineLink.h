#pragma once
// How every patch and sub-patcher reaches its engine and its parent. The engine links the
// top-level patch (itself, no parent); each generated parent links its children in initialize().

namespace Patchkit {

class EngineInterface;
class PatcherEventTarget;

class EngineLink {
public:
    virtual EngineInterface* getEngine() const { return linkedEngine; }

    void setEngineAndPatcher(EngineInterface* engine, PatcherEventTarget* parent) {
        linkedEngine = engine;
        linkedParent = parent;
    }

    /** The patch that contains this one; null for the top-level patch. */
    PatcherEventTarget* getParentPatcher() const { return linkedParent; }

protected:
    ~EngineLink() = default;

private:
    EngineInterface* linkedEngine = nullptr;
    PatcherEventTarget* linkedParent = nullptr;
};

} // namespace Patchkit
