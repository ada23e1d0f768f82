#pragma once
// Patchkit::DataViewRef: the counted handle through which a patch object holds its buffer view.
// Copies share the view; the last handle to let go deletes it (never the storage it views).

#include <utility>

namespace Patchkit {

template <typename T, typename ViewType>
class DataViewRef {
public:
    DataViewRef() noexcept = default;
    /** Takes over the count of 1 that a newly created view starts with. */
    explicit DataViewRef(ViewType* created) noexcept : view(created) {}
    /** A further handle to a view that other handles already hold (e.g. the view returned by
     *  allocateIfNeeded()). */
    static DataViewRef share(ViewType* existing) noexcept {
        if (existing != nullptr)
            existing->retain();
        return DataViewRef(existing);
    }

    DataViewRef(const DataViewRef& other) noexcept : view(other.view) {
        if (view != nullptr)
            view->retain();
    }
    DataViewRef(DataViewRef&& other) noexcept : view(std::exchange(other.view, nullptr)) {}

    // The new view is retained before the old one is released, so assigning a handle to the
    // view it already holds never deletes that view.
    DataViewRef& operator=(const DataViewRef& other) noexcept {
        if (other.view != nullptr)
            other.view->retain();
        ViewType* old = std::exchange(view, other.view);
        if (old != nullptr)
            old->release();
        return *this;
    }
    DataViewRef& operator=(DataViewRef&& other) noexcept {
        if (this != &other) {
            ViewType* old = std::exchange(view, std::exchange(other.view, nullptr));
            if (old != nullptr)
                old->release();
        }
        return *this;
    }

    virtual ~DataViewRef() { reset(); }

    void reset() noexcept {
        if (ViewType* old = std::exchange(view, nullptr))
            old->release();
    }

    ViewType* get() const noexcept { return view; }
    ViewType* operator->() const noexcept { return view; }
    ViewType& operator*() const noexcept { return *view; }
    explicit operator bool() const noexcept { return view != nullptr; }

private:
    ViewType* view = nullptr;
};

} // namespace Patchkit
