// The module under zimla's Python package: a Handle owns one player of
// zimla.h. Opening, rendering and the controls run with the GIL released,
// so that players on several Python threads render at once; each handle's
// own lock keeps its calls one at a time, as the C interface asks of a
// player, and keeps a close from freeing the player under a render.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "zimla.h"

namespace py = pybind11;

namespace {

struct Handle {
    ZimlaPlayer* player = nullptr;
    // Taken with the GIL released, by every call on the player but
    // ZimlaPosition, which may run beside a render. The player is freed only
    // with both held, and position() reads it only with the GIL held.
    std::mutex calls;

    ~Handle() { ZimlaClose(player); }
};

// An object's buffer, held for the length of a call: its memory neither
// moves nor goes while held. Released with the GIL held.
class HeldBuffer {
public:
    HeldBuffer(py::handle object, int flags) {
        if (PyObject_GetBuffer(object.ptr(), &view_, flags) != 0) throw py::error_already_set();
    }
    ~HeldBuffer() { PyBuffer_Release(&view_); }
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;
    const Py_buffer* operator->() const { return &view_; }

private:
    Py_buffer view_;
};

[[noreturn]] void Closed() { throw py::value_error("the player is closed"); }

// Runs call(player) with the GIL released and the handle's lock taken.
template <typename Call>
auto WithPlayer(Handle& handle, Call call) {
    bool closed = false;
    decltype(call(handle.player)) result{};
    {
        py::gil_scoped_release released;
        std::lock_guard<std::mutex> lock(handle.calls);
        if (handle.player) result = call(handle.player);
        else closed = true;
    }
    if (closed) Closed();
    return result;
}

// A player on the image in any object with a buffer, read during the call
// only: (the handle, ZIMLA_OK), or (None, the error).
py::tuple Open(py::handle image, std::int32_t rate, std::int32_t mode, std::int32_t repeats) {
    const HeldBuffer bytes(image, PyBUF_SIMPLE);
    auto handle = std::make_unique<Handle>();
    const ZimlaSettings settings{.rate = rate, .mode = mode, .repeats = repeats, .separation = 0, .interpolation = ZIMLA_LINEAR};
    std::int32_t error = ZIMLA_OK;
    {
        py::gil_scoped_release released;
        handle->player = ZimlaOpen(bytes->buf, static_cast<std::uintptr_t>(bytes->len), &settings, &error);
    }
    if (handle->player == nullptr) return py::make_tuple(py::none(), error);
    return py::make_tuple(py::cast(std::move(handle)), error);
}

// The frames written into `out`: a writable C-contiguous buffer of int16 or
// float32 samples, interleaved stereo, two samples a frame.
std::int32_t RenderInto(Handle& handle, py::handle out) {
    const HeldBuffer samples(out, PyBUF_WRITABLE | PyBUF_FORMAT | PyBUF_C_CONTIGUOUS);
    const char* format = samples->format;
    if (*format == '@' || *format == '=') ++format;
    const bool isFloat = std::strcmp(format, "f") == 0 && samples->itemsize == 4;
    if (!isFloat && !(std::strcmp(format, "h") == 0 && samples->itemsize == 2))
        throw py::type_error("out must hold int16 or float32 samples");
    const auto frames = static_cast<std::int32_t>(std::min<Py_ssize_t>(samples->len / samples->itemsize / 2, INT32_MAX));
    return WithPlayer(handle, [&](ZimlaPlayer* player) {
        return isFloat ? ZimlaRenderFloat(player, static_cast<float*>(samples->buf), frames)
                       : ZimlaRender(player, static_cast<std::int16_t*>(samples->buf), frames);
    });
}

py::tuple Position(const Handle& handle) {
    if (handle.player == nullptr) Closed();
    std::int32_t order = 0, row = 0;
    ZimlaPosition(handle.player, &order, &row);
    return py::make_tuple(order, row);
}

// The state as a tuple: order, pattern, row, tick, speed, bpm, the queued
// order, seconds, and (note, instrument, volume, panning) for each channel
// the song plays.
py::tuple State(const Handle& handle) {
    if (handle.player == nullptr) Closed();
    ZimlaState state;
    ZimlaGetState(handle.player, &state);
    py::tuple channels(state.channels);
    for (std::int32_t c = 0; c < state.channels; ++c) {
        const ZimlaChannelState& channel = state.channel[c];
        channels[c] = py::make_tuple(channel.note, channel.instrument, channel.volume, channel.panning);
    }
    return py::make_tuple(state.order, state.pattern, state.row, state.tick, state.speed, state.bpm,
                          state.queuedOrder, state.seconds, channels);
}

// A cell as (note, instrument, volume, effect, parameter), or None.
py::object Cell(const Handle& handle, std::int32_t pattern, std::int32_t row, std::int32_t channel) {
    if (handle.player == nullptr) Closed();
    ZimlaCell cell;
    if (!ZimlaGetCell(handle.player, pattern, row, channel, &cell)) return py::none();
    return py::make_tuple(cell.note, cell.instrument, cell.volume, cell.effect, cell.parameter);
}

void Close(Handle& handle) {
    py::gil_scoped_release released;
    std::lock_guard<std::mutex> lock(handle.calls);
    py::gil_scoped_acquire acquired;
    ZimlaClose(std::exchange(handle.player, nullptr));
}

}  // namespace

PYBIND11_MODULE(_native, module) {
    module.doc() = "zimla's player handles; the zimla package is their interface.";
    py::class_<Handle>(module, "Handle")
        .def("render_into", &RenderInto, py::arg("out"))
        .def("position", &Position)
        .def("state", &State)
        .def("cell", &Cell, py::arg("pattern"), py::arg("row"), py::arg("channel"))
        .def("duration", [](Handle& handle) { return WithPlayer(handle, ZimlaDuration); })
        .def("restart",
             [](Handle& handle) {
                 std::int32_t order = 0, row = 0;
                 WithPlayer(handle, [&](ZimlaPlayer* player) { return ZimlaRestart(player, &order, &row), 0; });
                 return py::make_tuple(order, row);
             })
        .def("seek_time", [](Handle& handle, double seconds) {
            return WithPlayer(handle, [&](ZimlaPlayer* player) { return ZimlaSeekTime(player, seconds); });
        })
        .def("seek_order", [](Handle& handle, std::int32_t order, std::int32_t row) {
            return WithPlayer(handle, [&](ZimlaPlayer* player) { return ZimlaSeekOrder(player, order, row); });
        })
        .def("set_repeats", [](Handle& handle, std::int32_t repeats) {
            WithPlayer(handle, [&](ZimlaPlayer* player) { return ZimlaSetRepeats(player, repeats), 0; });
        })
        .def("set_separation", [](Handle& handle, std::int32_t percent) {
            return WithPlayer(handle, [&](ZimlaPlayer* player) { return ZimlaSetSeparation(player, percent); });
        })
        .def("set_interpolation", [](Handle& handle, std::int32_t kind) {
            return WithPlayer(handle, [&](ZimlaPlayer* player) { return ZimlaSetInterpolation(player, kind); });
        })
        .def("mute", [](Handle& handle, std::int32_t channel, bool muted) {
            WithPlayer(handle, [&](ZimlaPlayer* player) { return ZimlaMute(player, channel, muted), 0; });
        })
        .def("queue_order", [](Handle& handle, std::int32_t order, std::int32_t when) {
            return WithPlayer(handle, [&](ZimlaPlayer* player) { return ZimlaQueueOrder(player, order, when); });
        })
        .def("close", &Close)
        .def_property_readonly("closed", [](const Handle& handle) { return handle.player == nullptr; });
    module.def("open", &Open, py::arg("image"), py::arg("rate"), py::arg("mode"), py::arg("repeats"));
    module.def("error_text", &ZimlaErrorText, py::arg("code"));
    module.attr("FULL") = ZIMLA_FULL;
    module.attr("COMPACT") = ZIMLA_COMPACT;
    module.attr("LINEAR") = ZIMLA_LINEAR;
    module.attr("CUBIC") = ZIMLA_CUBIC;
    module.attr("SINC") = ZIMLA_SINC;
    module.attr("NEXT_ROW") = ZIMLA_NEXT_ROW;
    module.attr("PATTERN_END") = ZIMLA_PATTERN_END;
    module.attr("CHANNELS") = std::size(ZimlaState{}.channel);
    module.attr("ERROR_NOT_XM") = ZIMLA_ERROR_NOT_XM;
    module.attr("ERROR_CUT_SHORT") = ZIMLA_ERROR_CUT_SHORT;
    module.attr("ERROR_OUT_OF_RANGE") = ZIMLA_ERROR_OUT_OF_RANGE;
    module.attr("ERROR_NO_MEMORY") = ZIMLA_ERROR_NO_MEMORY;
    module.attr("ERROR_SETTINGS") = ZIMLA_ERROR_SETTINGS;
    module.attr("ERROR_TOO_LARGE") = ZIMLA_ERROR_TOO_LARGE;
}
