/*
 * Stands between the host and the framework's unit object: each query runs inside shielded, which
 * turns an exception into a fixed fallback answer, and reaches the framework only through the
 * units pointer. That pointer starts null and is set and released by the deriving shell, so every
 * method tests it before use. Unit and list indices are checked here against the framework's
 * current counts, while list ids, unit ids and program indices go on as given for the framework to
 * judge.
 */
#pragma once
// The unit and program-list queries of a shell (the component and the edit controller both
// answer them), passed on to the framework's object with null strings and streams refused and
// indices checked against the counts the framework gives.

#include "bundles/Vst3HandlerShell.h"
#include "bundles/Vst3Shell.h"

#include <pluginterfaces/vst/ivstunits.h>

namespace Orvale::vst3 {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

/** A shell's IUnitInfo; its FUnknown methods are the shell's. */
class UnitInfoShell : public Vst::IUnitInfo {
public:
    int32 PLUGIN_API getUnitCount() override {
        // A missing unit object and an exception both read as 0 units, which leaves the host no
        // index to ask for.
        return shielded<int32>(0, [&] { return units != nullptr ? units->getUnitCount() : 0; });
    }
    tresult PLUGIN_API getUnitInfo(int32 unitIndex, Vst::UnitInfo& info) override {
        return shielded<tresult>(kInternalError, [&]() -> tresult {
            if (units == nullptr) return kNotImplemented;
            // The count is asked anew on each call, so the check follows a list that changes. With
            // 3 units, indices 0 to 2 pass; -1 and 3 give kResultFalse and leave info untouched.
            if (unitIndex < 0 || unitIndex >= units->getUnitCount()) return kResultFalse;
            return units->getUnitInfo(unitIndex, info);
        });
    }
    int32 PLUGIN_API getProgramListCount() override {
        return shielded<int32>(0, [&] { return units != nullptr ? units->getProgramListCount() : 0; });
    }
    tresult PLUGIN_API getProgramListInfo(int32 listIndex, Vst::ProgramListInfo& info) override {
        return shielded<tresult>(kInternalError, [&]() -> tresult {
            if (units == nullptr) return kNotImplemented;
            // The same bounds rule as for units, against the list count; with no lists even index
            // 0 is refused.
            if (listIndex < 0 || listIndex >= units->getProgramListCount()) return kResultFalse;
            return units->getProgramListInfo(listIndex, info);
        });
    }
    tresult PLUGIN_API getProgramName(Vst::ProgramListID listId, int32 programIndex, Vst::String128 name) override {
        return shielded<tresult>(kInternalError, [&]() -> tresult {
            if (units == nullptr) return kNotImplemented;
            // The framework writes the name through this pointer. The null test on units comes
            // first, so a shell without units answers kNotImplemented whatever the arguments are.
            if (name == nullptr) return kInvalidArgument;
            return units->getProgramName(listId, programIndex, name);
        });
    }
    tresult PLUGIN_API getProgramInfo(Vst::ProgramListID listId, int32 programIndex, Vst::CString attributeId,
                                      Vst::String128 attributeValue) override {
        return shielded<tresult>(kInternalError, [&]() -> tresult {
            if (units == nullptr) return kNotImplemented;
            // One pointer is read and the other written by the framework, so both must be there.
            if (attributeId == nullptr || attributeValue == nullptr) return kInvalidArgument;
            return units->getProgramInfo(listId, programIndex, attributeId, attributeValue);
        });
    }
    tresult PLUGIN_API hasProgramPitchNames(Vst::ProgramListID listId, int32 programIndex) override {
        return shielded<tresult>(kInternalError, [&]() -> tresult {
            // No pointer comes from the host here, so only the unit object's presence is tested.
            return units != nullptr ? units->hasProgramPitchNames(listId, programIndex) : kNotImplemented;
        });
    }
    tresult PLUGIN_API getProgramPitchName(Vst::ProgramListID listId, int32 programIndex, int16 midiPitch,
                                           Vst::String128 name) override {
        return shielded<tresult>(kInternalError, [&]() -> tresult {
            if (units == nullptr) return kNotImplemented;
            if (name == nullptr) return kInvalidArgument;
            return units->getProgramPitchName(listId, programIndex, midiPitch, name);
        });
    }
    Vst::UnitID PLUGIN_API getSelectedUnit() override {
        // The root unit is the answer without a unit object and after an exception alike, since
        // this call has no result code to report either with.
        return shielded<Vst::UnitID>(Vst::kRootUnitId,
                                     [&] { return units != nullptr ? units->getSelectedUnit() : Vst::kRootUnitId; });
    }
    tresult PLUGIN_API selectUnit(Vst::UnitID unitId) override {
        return shielded<tresult>(kInternalError,
                                 [&]() -> tresult { return units != nullptr ? units->selectUnit(unitId) : kNotImplemented; });
    }
    tresult PLUGIN_API getUnitByBus(Vst::MediaType type, Vst::BusDirection dir, int32 busIndex, int32 channel,
                                    Vst::UnitID& unitId) override {
        return shielded<tresult>(kInternalError, [&]() -> tresult {
            // unitId is written only by the framework's object; on kNotImplemented it keeps the
            // caller's value.
            return units != nullptr ? units->getUnitByBus(type, dir, busIndex, channel, unitId) : kNotImplemented;
        });
    }
    tresult PLUGIN_API setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data) override {
        return shielded<tresult>(kInternalError, [&]() -> tresult {
            if (units == nullptr) return kNotImplemented;
            if (data == nullptr) return kInvalidArgument;
            // Named so that it lives until the framework's call has returned; an unnamed temporary
            // would end before that call began. It comes after the null checks, so a refused call
            // never creates it.
            const HostLockedCall locked;
            return units->setUnitProgramData(listOrUnitId, programIndex, data);
        });
    }

protected:
    /** The framework's object's, with a reference the shell releases; null when it has none. */
    Vst::IUnitInfo* units = nullptr;
};

#pragma GCC diagnostic pop

} // namespace Orvale::vst3
