/*
 * Defines the plain value types that carry a tick's controls into the drive engine and its results
 * out. DriveInput packs the controls into one word and unpacks them by shifting. The sound,
 * obstacle and cue records each pair a kind with fields that only some kinds use, and their
 * factories fill the rest with zero values. DriveEvent wraps such a record, or a payload of its
 * own, in a variant that consumers query by type or by tag. DriveEvents keeps them in order, and
 * equality throughout compares contents, so two runs can be matched event by event.
 */
#pragma once
// The per-tick exchange of the drive engine: one DriveInput in, the tick's DriveEvents out, in
// the order they arose. Plain values; consumers copy them.

#include <cstdint>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vantrel::engine {

// The input word of one tick, little-endian bytes: 0 horn held, 1 horn pressed this tick,
// 2 ATS confirm pressed this tick, 3 power notch, 4 brake notch. Bytes 5 to 7 carry nothing:
// every accessor ignores them, so two words that differ only there act alike.
struct DriveInput {
    // Byte 0 is the least significant. Packing and unpacking both use shifts, so the layout does
    // not depend on the host's byte order.
    std::uint64_t word = 0;

    // Each argument is widened to 64 bits before its shift; a plain byte would promote to int,
    // where shifting by 32 is undefined. Power 3 and brake 2 with no buttons give 0x203000000.
    // Notches are stored as given, without a range check.
    static constexpr DriveInput make(std::uint8_t horn_held, std::uint8_t horn_pressed,
                                     std::uint8_t ats_confirm, std::uint8_t power,
                                     std::uint8_t brake) {
        return DriveInput{std::uint64_t{horn_held} | (std::uint64_t{horn_pressed} << 8) |
                          (std::uint64_t{ats_confirm} << 16) | (std::uint64_t{power} << 24) |
                          (std::uint64_t{brake} << 32)};
    }

    // The cast keeps the low eight bits of the shifted word: for 0x203000000, byte(3) shifts down
    // to 0x203 and returns 3. The index must stay within 0 to 7, since a shift by 64 or more is
    // undefined.
    constexpr std::uint8_t byte(unsigned i) const {
        return static_cast<std::uint8_t>(word >> (8 * i));
    }
    constexpr std::uint8_t horn_held() const { return byte(0); }
    constexpr std::uint8_t horn_pressed() const { return byte(1); }
    constexpr std::uint8_t ats_confirm() const { return byte(2); }
    constexpr std::uint8_t power_notch() const { return byte(3); }
    constexpr std::uint8_t brake_notch() const { return byte(4); }
    // The word with the ignored bytes cleared: what equality of inputs means.
    constexpr std::uint64_t meaningful() const { return word & 0xFF'FFFF'FFFFull; }

    // Written out because a defaulted comparison would also look at bytes 5 to 7. A hash or
    // ordering of inputs has to use meaningful() as well to agree with it.
    constexpr bool operator==(const DriveInput& o) const { return meaningful() == o.meaningful(); }
};

// A sound the obstacle scene asks for.
struct SoundRequest {
    enum class Kind : std::uint16_t { Request = 0, RequestPitched = 1, Release = 2 };
    Kind kind = Kind::Request;
    std::uint16_t id = 0;
    std::int16_t pitch = 0;  // RequestPitched only

    // Kinds without a pitch store 0 there. The defaulted equality compares pitch for every kind,
    // so leftover values would make equal requests differ.
    static constexpr SoundRequest request(std::uint16_t id) { return {Kind::Request, id, 0}; }
    static constexpr SoundRequest request_pitched(std::uint16_t id, std::int16_t pitch) {
        return {Kind::RequestPitched, id, pitch};
    }
    static constexpr SoundRequest release(std::uint16_t id) { return {Kind::Release, id, 0}; }
    bool operator==(const SoundRequest&) const = default;
};

enum class ObstacleOutcome : std::uint8_t { StoppedShort = 0, Hit = 1, HitFast = 2 };

struct ObstacleSceneStep {
    enum class Kind : std::uint8_t { Started = 0, HitShown = 1, Ended = 2 };
    Kind kind = Kind::Started;
    ObstacleOutcome outcome = ObstacleOutcome::StoppedShort;  // Started only
    std::int32_t samples = 0;                                 // Started only

    static constexpr ObstacleSceneStep started(ObstacleOutcome o, std::int32_t n) {
        return {Kind::Started, o, n};
    }
    // The empty braces yield outcome 0, which reads as StoppedShort. Check kind before outcome,
    // because here the value carries no information.
    static constexpr ObstacleSceneStep hit_shown() { return {Kind::HitShown, {}, 0}; }
    static constexpr ObstacleSceneStep ended() { return {Kind::Ended, {}, 0}; }
    bool operator==(const ObstacleSceneStep&) const = default;
};

// Why remaining time changed. The value 11 has no meaning and is never raised.
enum class TimeReason : std::uint8_t {
    StoppedBetweenStations = 0,
    OnTimeStop = 1,
    CleanStop = 2,
    Horn = 3,
    EmergencyBrake = 4,
    HornMissed = 5,
    Overspeed = 6,
    Overrun = 7,
    StoppedInDeadSection = 8,
    FalseStart = 9,
    ForcedStop = 10,
    // The numbering skips a value, so the 15 reasons span 0 to 15 and a table indexed by reason
    // needs 16 entries.
    Coasting = 12,
    OnTimePass = 13,
    StoppedBetweenStationsAlt = 14,
    ForcedStopFinal = 15,
};

// CouplingState holds this as a byte that starts at 0, the same value as Coupled, so that byte
// means something only once the coupling has been judged.
enum class CouplingResult : std::uint8_t { Coupled = 0, TooFast = 1, TooWeak = 2, TimeUp = 3 };

// What the end-of-stage coupling asks of the stage play.
struct CouplingCue {
    enum class Kind : std::uint8_t { Sound = 0, Music = 1, StopSounds = 2, Result = 3, Jolt = 4 };
    Kind kind = Kind::Sound;
    std::uint16_t id = 0;                               // Sound, Music
    CouplingResult result = CouplingResult::Coupled;    // Result
    float strength = 0;                                 // Jolt

    // These initialisers are positional, in the order kind, id, result, strength. A field inserted
    // between them would shift the values in every factory.
    static constexpr CouplingCue sound(std::uint16_t id) { return {Kind::Sound, id, {}, 0}; }
    static constexpr CouplingCue music(std::uint16_t id) { return {Kind::Music, id, {}, 0}; }
    static constexpr CouplingCue stop_sounds() { return {Kind::StopSounds, 0, {}, 0}; }
    static constexpr CouplingCue of_result(CouplingResult r) { return {Kind::Result, 0, r, 0}; }
    static constexpr CouplingCue jolt(float s) { return {Kind::Jolt, 0, {}, s}; }
    bool operator==(const CouplingCue&) const = default;
};

// The numbers do not line up with CouplingResult: TimeUp is 2 here and 3 there, so one must not be
// cast to the other.
enum class BonusResult : std::uint8_t { Coupled = 0, TooHard = 1, TimeUp = 2 };

// What the bonus coupling game asks of the stage play.
struct BonusCue {
    enum class Kind : std::uint8_t { Sound = 0, Release = 1, Music = 2, Result = 3, Points = 4, Prize = 5 };
    Kind kind = Kind::Sound;
    std::uint16_t id = 0;                         // Sound, Release, Music
    BonusResult result = BonusResult::Coupled;    // Result
    std::int32_t points = 0;                      // Points (seconds)
    std::int16_t sprite = 0;                      // Prize

    static constexpr BonusCue sound(std::uint16_t id) { return {Kind::Sound, id, {}, 0, 0}; }
    static constexpr BonusCue release(std::uint16_t id) { return {Kind::Release, id, {}, 0, 0}; }
    static constexpr BonusCue music(std::uint16_t id) { return {Kind::Music, id, {}, 0, 0}; }
    static constexpr BonusCue of_result(BonusResult r) { return {Kind::Result, 0, r, 0, 0}; }
    // Only points is meaningful here: of_points(5) also holds id 0, result Coupled and sprite 0,
    // so a reader has to switch on kind first.
    static constexpr BonusCue of_points(std::int32_t s) { return {Kind::Points, 0, {}, s, 0}; }
    static constexpr BonusCue prize(std::int16_t sprite) { return {Kind::Prize, 0, {}, 0, sprite}; }
    bool operator==(const BonusCue&) const = default;
};

// One event of a tick. The alternatives are held in tag order, so `tag()` is the one-byte tag
// the recorders and traces use.
class DriveEvent {
public:
    struct ObstacleSound { SoundRequest request; bool operator==(const ObstacleSound&) const = default; };
    struct ObstacleScene { ObstacleSceneStep step; bool operator==(const ObstacleScene&) const = default; };
    struct Time {
        TimeReason reason = TimeReason::StoppedBetweenStations;
        // A signed change: -10 with HornMissed stands for ten seconds lost.
        std::int32_t seconds = 0;
        bool operator==(const Time&) const = default;
    };
    struct LateDrain { std::int32_t seconds = 0; bool operator==(const LateDrain&) const = default; };
    struct SignalShown {
        std::int16_t aspect = 0;
        bool forced = false;
        std::int16_t display = 0;
        std::int16_t variant = 0;
        std::int32_t ticks = 0;
        std::int32_t distance_m = 0;
        std::int32_t start_m = 0;
        bool deferred = false;
        bool operator==(const SignalShown&) const = default;
    };
    // Payloads without fields always compare equal; which alternative is held is the whole
    // message.
    struct SignalHidden { bool operator==(const SignalHidden&) const = default; };
    struct HintShown {
        std::int16_t id = 0;
        std::int32_t ticks = 0;
        std::int32_t distance_m = 0;
        std::int32_t start_m = 0;
        bool deferred = false;
        bool operator==(const HintShown&) const = default;
    };
    struct HintHidden { bool operator==(const HintHidden&) const = default; };
    struct SpeedLimit {
        std::int32_t kmh = 0;
        std::int32_t notice_m = 0;
        std::int32_t offset_m = 0;
        bool operator==(const SpeedLimit&) const = default;
    };
    struct SpeedLimitEnd { bool operator==(const SpeedLimitEnd&) const = default; };
    struct AtsBell { bool operator==(const AtsBell&) const = default; };
    struct AtsAcknowledged { bool operator==(const AtsAcknowledged&) const = default; };
    struct AtsEmergency { bool operator==(const AtsEmergency&) const = default; };
    struct SignalsReset { bool operator==(const SignalsReset&) const = default; };
    struct HornSign { std::int32_t within_m = 0; bool operator==(const HornSign&) const = default; };
    struct StationPassed { std::uint64_t station = 0; bool operator==(const StationPassed&) const = default; };
    struct Arrived {
        std::uint64_t station = 0;
        float dist_m = 0;
        std::int32_t late_s = 0;
        std::uint8_t mark = 0;
        bool forced = false;
        bool operator==(const Arrived&) const = default;
    };
    struct GameOver { bool operator==(const GameOver&) const = default; };
    struct Derailed { bool operator==(const Derailed&) const = default; };
    struct ObstacleStop { bool operator==(const ObstacleStop&) const = default; };
    // The one payload that owns heap memory. Its vector means an event cannot be copied bytewise,
    // and copying a script with arguments allocates.
    struct Script {
        std::int16_t kind = 0;
        std::vector<std::int16_t> args;
        bool operator==(const Script&) const = default;
    };
    struct CouplingStarted { bool operator==(const CouplingStarted&) const = default; };
    // Within DriveEvent this name and Bonus below hide the engine's stepping structs of the same
    // names; other code refers to the payloads as DriveEvent::Coupling and DriveEvent::Bonus.
    struct Coupling { CouplingCue cue; bool operator==(const Coupling&) const = default; };
    struct Bonus { BonusCue cue; bool operator==(const Bonus&) const = default; };

    using Variant = std::variant<ObstacleSound, ObstacleScene, Time, LateDrain, SignalShown,
                                 SignalHidden, HintShown, HintHidden, SpeedLimit, SpeedLimitEnd,
                                 AtsBell, AtsAcknowledged, AtsEmergency, SignalsReset, HornSign,
                                 StationPassed, Arrived, GameOver, Derailed, ObstacleStop, Script,
                                 CouplingStarted, Coupling, Bonus>;

    // Implicit, so a payload can be appended straight to a DriveEvents. The constraint also keeps
    // this template from capturing the copy of a non-const DriveEvent, which it would otherwise
    // match better than the copy constructor.
    template <class T>
        requires std::is_constructible_v<Variant, T&&>
    DriveEvent(T&& payload) : v_(std::forward<T>(payload)) {}  // NOLINT: events are built from payloads

    // The tag is the position in the Variant list: ObstacleSound is 0, Time 2, Bonus 23. Inserting
    // or reordering alternatives renumbers the tags after that point, so recorded traces would no
    // longer match.
    std::uint8_t tag() const { return static_cast<std::uint8_t>(v_.index()); }
    const Variant& variant() const { return v_; }
    template <class T> bool is() const { return std::holds_alternative<T>(v_); }
    // Throws std::bad_variant_access when another alternative is held, so test with is() first.
    // The reference points into this event and must not outlive it.
    template <class T> const T& as() const { return std::get<T>(v_); }

    // Events holding different alternatives are unequal; otherwise the payloads decide, with
    // floats compared exactly. Each new payload needs its own operator== or this one is deleted.
    bool operator==(const DriveEvent&) const = default;

private:
    // There is no default constructor, so an event always starts from a payload and DriveEvents
    // cannot be grown with resize(n) alone.
    Variant v_;
};

using DriveEvents = std::vector<DriveEvent>;

}  // namespace vantrel::engine
