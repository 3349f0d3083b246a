// The full debug text of one event and of a station's result: the stage play's event log
// prints these as they stand.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <string>
#include <string_view>

#include "vantrel/engine/drive.hpp"

namespace vantrel::engine {

namespace {

// Returns a view of a string literal, so the text stays valid after the call. The name helpers
// below work the same way and allocate nothing.
std::string_view flag(bool b) { return b ? "true" : "false"; }

// The switch has no default, so a compiler that warns on unhandled enumerators can point here when
// a kind is added.
std::string_view kind_name(SoundRequest::Kind k) {
    switch (k) {
    case SoundRequest::Kind::Request: return "Request";
    case SoundRequest::Kind::RequestPitched: return "RequestPitched";
    case SoundRequest::Kind::Release: return "Release";
    }
    // Reached only when the value matches no case. Without it such a value would run off the end
    // of a non-void function, which is undefined behaviour.
    return "?";
}

// Shares its name with the StationOutcome version further down; the argument's enum type picks
// between them at compile time.
std::string_view outcome_name(ObstacleOutcome o) {
    switch (o) {
    case ObstacleOutcome::StoppedShort: return "StoppedShort";
    case ObstacleOutcome::Hit: return "Hit";
    case ObstacleOutcome::HitFast: return "HitFast";
    }
    return "?";
}

std::string_view step_name(ObstacleSceneStep::Kind k) {
    switch (k) {
    case ObstacleSceneStep::Kind::Started: return "Started";
    case ObstacleSceneStep::Kind::HitShown: return "HitShown";
    case ObstacleSceneStep::Kind::Ended: return "Ended";
    }
    return "?";
}

std::string_view coupling_result_name(CouplingResult r) {
    switch (r) {
    case CouplingResult::Coupled: return "Coupled";
    case CouplingResult::TooFast: return "TooFast";
    case CouplingResult::TooWeak: return "TooWeak";
    case CouplingResult::TimeUp: return "TimeUp";
    }
    return "?";
}

std::string_view bonus_result_name(BonusResult r) {
    switch (r) {
    case BonusResult::Coupled: return "Coupled";
    case BonusResult::TooHard: return "TooHard";
    case BonusResult::TimeUp: return "TimeUp";
    }
    return "?";
}

// The kind decides which one field of the cue is read, and the other fields are left out of the
// text. A Sound cue with id 7 gives "Sound(7)", while StopSounds reads nothing but the kind.
std::string coupling_text(const CouplingCue& c) {
    switch (c.kind) {
    case CouplingCue::Kind::Sound: return fmt::format("Sound({})", c.id);
    case CouplingCue::Kind::Music: return fmt::format("Music({})", c.id);
    case CouplingCue::Kind::StopSounds: return "StopSounds";
    case CouplingCue::Kind::Result: return fmt::format("Result({})", coupling_result_name(c.result));
    case CouplingCue::Kind::Jolt: return fmt::format("Jolt({})", c.strength);
    }
    return "?";
}

// Follows the same scheme as coupling_text, but a result goes through bonus_result_name, whose
// enum is a separate type with its own set of values.
std::string bonus_text(const BonusCue& c) {
    switch (c.kind) {
    case BonusCue::Kind::Sound: return fmt::format("Sound({})", c.id);
    case BonusCue::Kind::Release: return fmt::format("Release({})", c.id);
    case BonusCue::Kind::Music: return fmt::format("Music({})", c.id);
    case BonusCue::Kind::Result: return fmt::format("Result({})", bonus_result_name(c.result));
    case BonusCue::Kind::Points: return fmt::format("Points({})", c.points);
    case BonusCue::Kind::Prize: return fmt::format("Prize({})", c.sprite);
    }
    return "?";
}

std::string_view outcome_name(StationOutcome o) {
    switch (o) {
    case StationOutcome::Continue: return "Continue";
    case StationOutcome::Cleared: return "Cleared";
    case StationOutcome::GameOver: return "GameOver";
    }
    return "?";
}

// Inherits from every lambda passed in. The using declaration brings their call operators into one
// overload set; without it a call would be ambiguous between the bases.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Deduction guide that takes the base types from the braced arguments, needed because closure
// types have no name that could be written out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// Sits outside the unnamed namespace, so other source files can link to it; debug_text below uses
// it for the reason of a Time event.
std::string_view to_string(TimeReason reason) {
    switch (reason) {
    case TimeReason::StoppedBetweenStations: return "StoppedBetweenStations";
    case TimeReason::OnTimeStop: return "OnTimeStop";
    case TimeReason::CleanStop: return "CleanStop";
    case TimeReason::Horn: return "Horn";
    case TimeReason::EmergencyBrake: return "EmergencyBrake";
    case TimeReason::HornMissed: return "HornMissed";
    case TimeReason::Overspeed: return "Overspeed";
    case TimeReason::Overrun: return "Overrun";
    case TimeReason::StoppedInDeadSection: return "StoppedInDeadSection";
    case TimeReason::FalseStart: return "FalseStart";
    case TimeReason::ForcedStop: return "ForcedStop";
    case TimeReason::Coasting: return "Coasting";
    case TimeReason::OnTimePass: return "OnTimePass";
    case TimeReason::StoppedBetweenStationsAlt: return "StoppedBetweenStationsAlt";
    case TimeReason::ForcedStopFinal: return "ForcedStopFinal";
    }
    return "?";
}

// Dispatches on the alternative held by the event's variant. There is no catch-all lambda, so a
// new event type needs its own handler here before std::visit will compile.
std::string debug_text(const DriveEvent& event) {
    using E = DriveEvent;
    // All handlers must return the same type. That is why the events without fields wrap their
    // literal in std::string, matching what fmt::format returns.
    return std::visit(
        Overloaded{
            [](const E::ObstacleSound& e) {
                // A doubled brace in the format string prints as a single one. Kind Request with
                // id 5 and pitch 0 comes out as "ObstacleSound(SoundRequest { kind: Request, id:
                // 5, pitch: 0 })".
                return fmt::format("ObstacleSound(SoundRequest {{ kind: {}, id: {}, pitch: {} }})",
                                   kind_name(e.request.kind), e.request.id, e.request.pitch);
            },
            [](const E::ObstacleScene& e) {
                // The outcome is printed for every kind of step, Started included, so the text
                // alone does not say whether the outcome has any meaning at that step.
                return fmt::format("ObstacleScene(ObstacleSceneStep {{ kind: {}, outcome: {}, samples: {} }})",
                                   step_name(e.step.kind), outcome_name(e.step.outcome), e.step.samples);
            },
            [](const E::Time& e) {
                return fmt::format("Time {{ reason: {}, seconds: {} }}", to_string(e.reason), e.seconds);
            },
            [](const E::LateDrain& e) { return fmt::format("LateDrain {{ seconds: {} }}", e.seconds); },
            [](const E::SignalShown& e) {
                // The two adjacent literals join into one format string. Its eight placeholders
                // are filled by position, so moving a label means moving its argument too;
                // swapping two numeric arguments would still compile and print under the wrong
                // labels.
                return fmt::format(
                    "SignalShown {{ aspect: {}, forced: {}, display: {}, variant: {}, ticks: {}, distance_m: {}, "
                    "start_m: {}, deferred: {} }}",
                    e.aspect, flag(e.forced), e.display, e.variant, e.ticks, e.distance_m, e.start_m,
                    flag(e.deferred));
            },
            [](const E::SignalHidden&) { return std::string("SignalHidden"); },
            [](const E::HintShown& e) {
                return fmt::format("HintShown {{ id: {}, ticks: {}, distance_m: {}, start_m: {}, deferred: {} }}",
                                   e.id, e.ticks, e.distance_m, e.start_m, flag(e.deferred));
            },
            [](const E::HintHidden&) { return std::string("HintHidden"); },
            [](const E::SpeedLimit& e) {
                return fmt::format("SpeedLimit {{ kmh: {}, notice_m: {}, offset_m: {} }}", e.kmh, e.notice_m,
                                   e.offset_m);
            },
            [](const E::SpeedLimitEnd&) { return std::string("SpeedLimitEnd"); },
            [](const E::AtsBell&) { return std::string("AtsBell"); },
            [](const E::AtsAcknowledged&) { return std::string("AtsAcknowledged"); },
            [](const E::AtsEmergency&) { return std::string("AtsEmergency"); },
            [](const E::SignalsReset&) { return std::string("SignalsReset"); },
            [](const E::HornSign& e) { return fmt::format("HornSign {{ within_m: {} }}", e.within_m); },
            [](const E::StationPassed& e) { return fmt::format("StationPassed {{ station: {} }}", e.station); },
            [](const E::Arrived& e) {
                // The parenthesis opened after Arrived closes after the inner brace, so the nested
                // value stays balanced when this text is edited.
                return fmt::format("Arrived(Arrival {{ station: {}, dist_m: {}, late_s: {}, mark: {}, forced: {} }})",
                                   e.station, e.dist_m, e.late_s, e.mark, flag(e.forced));
            },
            [](const E::GameOver&) { return std::string("GameOver"); },
            [](const E::Derailed&) { return std::string("Derailed"); },
            [](const E::ObstacleStop&) { return std::string("ObstacleStop"); },
            [](const E::Script& e) {
                // The join puts the separator only between elements: two args 1 and 2 print as
                // "args: [1, 2]", and an empty list prints as "args: []".
                return fmt::format("Script {{ kind: {}, args: [{}] }}", e.kind, fmt::join(e.args, ", "));
            },
            [](const E::CouplingStarted&) { return std::string("CouplingStarted"); },
            [](const E::Coupling& e) { return fmt::format("Coupling({})", coupling_text(e.cue)); },
            [](const E::Bonus& e) { return fmt::format("Bonus({})", bonus_text(e.cue)); },
        },
        event.variant());
}

// Seven placeholders are matched by position with the arguments, so both lists must keep the same
// order. The outcome goes through the StationOutcome overload of outcome_name.
std::string debug_text(const StationResult& r) {
    return fmt::format(
        "StationResult {{ overrun_s: {}, repower_s: {}, eb_s: {}, total_s: {}, exact_bonus_s: {}, remaining_s: {}, "
        "outcome: {} }}",
        r.overrun_s, r.repower_s, r.eb_s, r.total_s, r.exact_bonus_s, r.remaining_s, outcome_name(r.outcome));
}

}  // namespace vantrel::engine
