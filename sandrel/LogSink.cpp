#include "sandrel/LogSink.h"

#include "runtime/Log.h"

#include <utility>

namespace Sandrel {

namespace {

class ProductLog final : public LogSink {
public:
    constexpr ProductLog() = default;

    bool enabled() const noexcept override { return Orvale::_LogExists.load(std::memory_order_relaxed); }
    // The log swallows its own failures; a row that cannot even be handed over is dropped.
    void row(std::string message) noexcept override {
        try {
            Orvale::Log(std::move(message), Orvale::Msg::Type::Sandrel, std::string());
        } catch (...) {
        }
    }
    void fixedRow(std::string_view message) noexcept override { Orvale::LogText(message, Orvale::Msg::Type::Sandrel); }
    void error(std::string message) noexcept override {
        try {
            Orvale::Error(std::move(message), "Sandrel");
        } catch (...) {
        }
    }
};

// Constant-initialised at namespace scope rather than a function's static: the first use then
// registers no destructor at exit, which would allocate while a patch is being built.
constinit ProductLog productLog;

} // namespace

LogSink& diagnosticLog() noexcept { return productLog; }

} // namespace Sandrel
