// zimla for C++: a player as a move-only object over the handles of
// zimla.h, which it opens and closes; failures come back as values, never
// as exceptions. C++20.
//
//   auto opened = zimla::Player::open_file("song.xm", {.rate = 48000});
//   if (!opened) return std::puts(zimla::error_text(opened.error())), 1;
//   zimla::Player player = std::move(*opened);
//   std::vector<float> frames(2 * 480);           // interleaved stereo
//   std::int32_t written = player.render(frames);  // 480 frames, fewer at the end
#ifndef ZIMLA_HPP
#define ZIMLA_HPP

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <ranges>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

#include "zimla.h"

namespace zimla {

enum class Mode : std::int32_t {
    full = ZIMLA_FULL,       // every XM command as Fasttracker 2 plays it
    compact = ZIMLA_COMPACT  // the player's compact command set
};

// How samples are read between their values.
enum class Interpolation : std::int32_t {
    linear = ZIMLA_LINEAR,  // as the tracker does: the player's own sound
    cubic = ZIMLA_CUBIC,    // a four-point cubic spline, for listening
    sinc = ZIMLA_SINC       // a sixteen-point windowed sinc, for listening
};

// Settings::repeats for a song that repeats without end.
inline constexpr std::int32_t forever = -1;

struct Settings {
    std::int32_t rate = 44100;  // frames per second, 8000..192000
    Mode mode = Mode::full;
    std::int32_t repeats = 0;  // passes after the first: 0 plays once, `forever`
    std::int32_t separation = 100;  // stereo separation in percent: 0 mono .. 200
    Interpolation interpolation = Interpolation::linear;
};

// Why no player opened: the codes of zimla.h, and one of this header's own.
enum class Error : std::int32_t {
    not_xm = ZIMLA_ERROR_NOT_XM,
    cut_short = ZIMLA_ERROR_CUT_SHORT,
    out_of_range = ZIMLA_ERROR_OUT_OF_RANGE,
    no_memory = ZIMLA_ERROR_NO_MEMORY,
    settings = ZIMLA_ERROR_SETTINGS,
    too_large = ZIMLA_ERROR_TOO_LARGE,
    unreadable = -1  // Player::open_file could not read the file
};

// One line of text for an error.
inline const char* error_text(Error error) noexcept {
    return error == Error::unreadable ? "the file cannot be read" : ZimlaErrorText(static_cast<std::int32_t>(error));
}

// A value or the error that stands in its place, as std::expected holds
// them. Read the value only when there is one, and the error only when not.
template <typename T>
class Result {
public:
    Result(T value) noexcept(std::is_nothrow_move_constructible_v<T>) : held_(std::move(value)) {}
    Result(Error error) noexcept : held_(error) {}

    bool has_value() const noexcept { return held_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }
    T& operator*() & noexcept { return *std::get_if<0>(&held_); }
    const T& operator*() const& noexcept { return *std::get_if<0>(&held_); }
    T&& operator*() && noexcept { return std::move(*std::get_if<0>(&held_)); }
    T* operator->() noexcept { return std::get_if<0>(&held_); }
    const T* operator->() const noexcept { return std::get_if<0>(&held_); }
    Error error() const noexcept { return *std::get_if<1>(&held_); }

private:
    std::variant<T, Error> held_;
};

// Where a queued jump is taken.
enum class When : std::int32_t {
    next_row = ZIMLA_NEXT_ROW,
    pattern_end = ZIMLA_PATTERN_END
};

// What Player::state() reads: the state heard, with each channel's note and
// level (zimla.h's record).
using State = ZimlaState;
// A pattern's cell as the song holds it.
using Cell = ZimlaCell;

struct Position {
    std::int32_t order = 0;
    std::int32_t row = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

// One song's player. Players are independent, each used by one thread at a
// time; position() and state() may be read from another thread while it
// renders. A player moved from, or made by the default constructor, holds
// no song and renders nothing.
class Player {
public:
    // A player on the XM image in `image` (bytes of any kind: std::byte,
    // char, std::uint8_t), read during the call only.
    template <typename Bytes>
        requires std::ranges::contiguous_range<const Bytes&> && std::ranges::sized_range<const Bytes&> &&
                 (sizeof(std::ranges::range_value_t<const Bytes&>) == 1)
    static Result<Player> open(const Bytes& image, const Settings& settings = {}) noexcept {
        const ZimlaSettings chosen{.rate = settings.rate,
                                   .mode = static_cast<std::int32_t>(settings.mode),
                                   .repeats = settings.repeats,
                                   .separation = 0,
                                   .interpolation = static_cast<std::int32_t>(settings.interpolation)};
        std::int32_t error = ZIMLA_OK;
        ZimlaPlayer* handle = ZimlaOpen(std::ranges::data(image), std::ranges::size(image), &chosen, &error);
        if (handle == nullptr) return static_cast<Error>(error);
        Player player(handle);
        // In percent, as the setter takes it (the C record's 0 means 100).
        if (!player.set_separation(settings.separation)) return Error::settings;
        return player;
    }

    // A player on the XM file at `path`.
    static Result<Player> open_file(const std::filesystem::path& path, const Settings& settings = {}) noexcept {
        std::error_code failed;
        const std::uintmax_t size = std::filesystem::file_size(path, failed);
        if (failed) return Error::unreadable;
        const std::unique_ptr<char[]> bytes(new (std::nothrow) char[size]);
        if (bytes == nullptr) return Error::no_memory;
        std::ifstream file(path, std::ios::binary);
        if (!file.read(bytes.get(), static_cast<std::streamsize>(size))) return Error::unreadable;
        return open(std::span<const char>(bytes.get(), size), settings);
    }

    Player() noexcept = default;
    Player(Player&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Player& operator=(Player&& other) noexcept {
        if (this != &other) ZimlaClose(std::exchange(handle_, std::exchange(other.handle_, nullptr)));
        return *this;
    }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;
    ~Player() { ZimlaClose(handle_); }

    // Fills `out` with the next frames, interleaved stereo, left first (a
    // frame is two samples: size / 2 frames), and returns the frames written:
    // fewer once the last pass ends, then 0. The floats are the mix before
    // its 16-bit conversion, 1.0 at full scale, not clipped.
    std::int32_t render(std::span<std::int16_t> out) noexcept { return ZimlaRender(handle_, out.data(), Frames(out)); }
    std::int32_t render(std::span<float> out) noexcept { return ZimlaRenderFloat(handle_, out.data(), Frames(out)); }

    // The order and row the frames written last have reached.
    Position position() const noexcept {
        Position at;
        ZimlaPosition(handle_, &at.order, &at.row);
        return at;
    }

    // Seconds of one pass, exact to the frame, as a player opened to play
    // once renders; none for a pass that does not end within an hour.
    std::optional<double> duration() noexcept {
        const double seconds = ZimlaDuration(handle_);
        return seconds < 0 ? std::nullopt : std::optional<double>(seconds);
    }

    // Where the song goes on after a pass.
    Position restart() noexcept {
        Position at;
        ZimlaRestart(handle_, &at.order, &at.row);
        return at;
    }

    // Moves playback so that the next frame is frame round(seconds x rate)
    // of the stream from the start; false past the end of the last pass
    // (nothing more plays) or below 0 (nothing changes).
    bool seek(double seconds) noexcept { return ZimlaSeekTime(handle_, seconds) != 0; }
    // To where the first pass first reaches the row; false for an order or
    // row the song does not have (nothing changes).
    bool seek(Position to) noexcept { return ZimlaSeekOrder(handle_, to.order, to.row) != 0; }

    // The passes to play after the current one: 0 ends with it, `forever`.
    void set_repeats(std::int32_t repeats) noexcept { ZimlaSetRepeats(handle_, repeats); }

    // The stereo separation in percent, 0 (mono) .. 200, 100 as written,
    // from the next tick; false for a percent outside (nothing changes).
    bool set_separation(std::int32_t percent) noexcept { return ZimlaSetSeparation(handle_, percent) == ZIMLA_OK; }
    // How samples are read from the next block mixed on.
    bool set_interpolation(Interpolation kind) noexcept {
        return ZimlaSetInterpolation(handle_, static_cast<std::int32_t>(kind)) == ZIMLA_OK;
    }

    // Channel 0..31 plays on unheard, or is heard again.
    void mute(std::int32_t channel, bool muted = true) noexcept { ZimlaMute(handle_, channel, muted); }

    // Jumps to the first row of order position `order` at the boundary
    // `when` names; a negative order drops the queued jump. False for an
    // order past the song's length.
    bool queue(std::int32_t order, When when = When::next_row) noexcept {
        return ZimlaQueueOrder(handle_, order, static_cast<std::int32_t>(when)) != 0;
    }

    State state() const noexcept {
        State state;
        ZimlaGetState(handle_, &state);
        return state;
    }

    // Row `row`, channel `channel` of pattern `pattern`; none where the song
    // has no such cell.
    std::optional<Cell> cell(std::int32_t pattern, std::int32_t row, std::int32_t channel) const noexcept {
        Cell cell;
        if (!ZimlaGetCell(handle_, pattern, row, channel, &cell)) return std::nullopt;
        return cell;
    }

    // The handle, for the calls of zimla.h; null without a song. The player
    // still owns it.
    ZimlaPlayer* handle() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != nullptr; }

private:
    explicit Player(ZimlaPlayer* handle) noexcept : handle_(handle) {}

    template <typename Sample>
    static std::int32_t Frames(std::span<Sample> out) noexcept {
        return static_cast<std::int32_t>(std::min<std::size_t>(out.size() / 2, INT32_MAX));
    }

    ZimlaPlayer* handle_ = nullptr;
};

}  // namespace zimla

#endif
