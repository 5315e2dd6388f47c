#include "web/shown_text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "agent/base/log.h"
#include "agent/base/state.h"
#include "agent/base/text.h"
#include "web/key_spelling.h"

namespace {

constexpr char stars[] = "********";
constexpr size_t mask_length = sizeof stars - 1;
// A body text's first 255 bytes after dotting can come from twice as many (C2 80..9F is one
// dot), and a trace copy takes 255: every display holds at least this much.
constexpr size_t display_least = 512;

// The shown form of one piece: its bytes with the key masked, a zero byte after them.
class display {
public:
    display() = default;
    display(const display&) = delete;
    display& operator=(const display&) = delete;
    ~display() { std::free(block_); }

    // Room for room bytes (the fixed part when no block can be had); the first dump_room of
    // them go into the dump.
    void start(const char* tag, shown_as what, size_t room, size_t dump_room) {
        tag_ = tag;
        what_ = what;
        size_ = 0;
        raw_ = 0;
        raw_dumped_ = 0;
        room_ = fixed_.size() - 1;
        if (room > room_) {
            std::free(block_);
            block_ = static_cast<char*>(std::malloc(room + 1));
            if (block_ != nullptr)
                room_ = room;
        }
        data_ = room_ > fixed_.size() - 1 ? block_ : fixed_.data();
        dump_room_ = std::min({dump_room, room, room_});
        holding_ = false;
        data_[0] = '\0';
    }

    // Bytes shown as they are.
    void keep(const unsigned char* bytes, size_t count) {
        if (size_ < dump_room_)
            raw_dumped_ += std::min(count, dump_room_ - size_);
        raw_ += count;
        const size_t kept = std::min(count, room_ - size_);
        std::memcpy(data_ + size_, bytes, kept);
        size_ += kept;
        data_[size_] = '\0';
    }
    // count bytes of the key, shown as shown asterisks.
    void mask(size_t count, size_t shown) {
        if (size_ < dump_room_)
            raw_dumped_ += count;
        raw_ += count;
        const size_t kept = std::min(shown, room_ - size_);
        std::memcpy(data_ + size_, stars, kept);
        size_ += kept;
        data_[size_] = '\0';
    }

    // What is put from here on stays undecided until the next piece (or the reply's end).
    void hold_here() {
        holding_ = true;
        held_at_ = size_;
        raw_at_hold_ = raw_;
        raw_dumped_at_hold_ = raw_dumped_;
    }
    // Back to where hold_here was, to put the decided form of what followed.
    void back_to_hold() {
        size_ = held_at_;
        raw_ = raw_at_hold_;
        raw_dumped_ = raw_dumped_at_hold_;
        data_[size_] = '\0';
    }
    // Whether any byte put since hold_here is shown.
    bool shows_held() const { return holding_ && raw_ > raw_at_hold_ && held_at_ < room_; }
    bool full() const { return size_ == room_; }

    void release() {
        std::free(block_);
        block_ = nullptr;
        data_ = fixed_.data();
        room_ = fixed_.size() - 1;
    }

    char* data() { return data_; }
    size_t size() const { return size_; }
    const char* tag() const { return tag_; }
    shown_as what() const { return what_; }
    size_t dump_room() const { return dump_room_; }
    size_t dump_size() const { return std::min(size_, dump_room_); }
    size_t raw_left_out() const { return raw_ - raw_dumped_; }

private:
    std::array<char, 1024> fixed_{};
    char* block_ = nullptr;
    char* data_ = fixed_.data();
    size_t room_ = fixed_.size() - 1;
    size_t size_ = 0;
    size_t dump_room_ = 0;
    size_t raw_ = 0;         // bytes of the piece put so far
    size_t raw_dumped_ = 0;  // of them, those the dump's part stands for
    size_t held_at_ = 0;
    size_t raw_at_hold_ = 0;
    size_t raw_dumped_at_hold_ = 0;
    bool holding_ = false;
    const char* tag_ = nullptr;
    shown_as what_ = shown_as::received;
};

static_assert(display_least < 1024);

// What is shown of the reply under way. Main thread only.
struct reply_shown {
    int32_t trace_lines_left = reply_trace_lines;
    int32_t dump_bytes_left = reply_dump_bytes;
    int32_t dumps_left = reply_trace_lines;  // each costs three lines more than its rows
    int32_t trace_lines_left_out = 0;
    int32_t dump_bytes_left_out = 0;
    int32_t texts_logged = 0;
    int32_t texts_left_out = 0;
    // The last received bytes that may begin the key; carry[shown_from..] are in the held
    // display, shown as they are for now.
    std::array<unsigned char, carry_room> carry{};
    size_t carry_length = 0;
    size_t shown_from = 0;
    std::array<display, 2> displays;
    int held = -1;  // which display waits for the next piece, or -1
};

reply_shown reply_state;  // at namespace scope: a guarded static would need the C++ runtime

reply_shown& shown() {
    return reply_state;
}

void write_body_text(const char* text, size_t size) {
    reply_shown& r = shown();
    if (r.texts_logged == reply_body_texts) {
        ++r.texts_left_out;
        return;
    }
    ++r.texts_logged;
    std::array<char, display_least + 1> line;  // not cleared: ended below
    const size_t length = std::min(size, display_least);
    std::memcpy(line.data(), text, length);
    line[length] = '\0';
    dot_controls(line.data());
    line[255] = '\0';  // every log line's text fits its 256 bytes
    log_server_text(0, line.data());
}

// Writes what a display shows: trace line, dump and body text.
void write_display(display& d) {
    reply_shown& r = shown();
    if (d.tag() != nullptr && agent.verbose >= 1) {
        if (d.what() != shown_as::sent && r.trace_lines_left == 0) {
            ++r.trace_lines_left_out;
        } else {
            if (d.what() != shown_as::sent)
                --r.trace_lines_left;
            trace_buffer trace;
            trace_copy(d.data(), trace);
            log_format(1, "%s%s", d.tag(), trace.data());
        }
    }
    // A piece the dump has no more room for is left out whole; an empty one is dumped empty.
    if (agent.verbose >= dump_verbosity) {
        if (d.dump_size() > 0 || d.raw_left_out() == 0)
            hex_dump(d.data(), int32_t(d.dump_size()));
        if (d.what() != shown_as::sent)
            r.dump_bytes_left_out += int32_t(std::min<size_t>(d.raw_left_out(), INT32_MAX / 2));
    }
    if (d.what() == shown_as::body && agent.verbose >= 0)
        write_body_text(d.data(), d.size());
    d.release();
}

// The masking of exchanged bytes: the one place that masks the key, but for the settings
// dump, which prints eight asterisks for the key's field. Masks t into the displays: bytes before
// shown_from go nowhere (shown with an earlier piece), the rest of the carry into the held display,
// the piece into out. At the end of t, what may begin the key is put as it is and marked held,
// unless final (nothing follows it). Returns where in t that begins, or t.size().
size_t mask_key(const joined& t, size_t shown_from, display* held, display& out, bool sent,
                bool final) {
    const key_view& key = current_key();
    const size_t end = t.size();
    size_t undecided = end;

    // Puts t[from..to) as it is, or masked, into the display each part belongs to.
    const auto put = [&](size_t from, size_t to, bool masked) {
        const size_t cuts[] = {shown_from, t.carry_length};
        size_t at = from;
        for (int part = 0; part < 3 && at < to; ++part) {
            const size_t part_end = part < 2 ? std::min(to, std::max(at, cuts[part])) : to;
            if (part_end == at)
                continue;
            display* into = part == 0 ? nullptr : part == 1 ? held : &out;
            if (into != nullptr) {
                if (masked) {
                    into->mask(part_end - at,
                               sent ? mask_length : std::min(mask_length, part_end - at));
                } else if (part == 2) {
                    into->keep(t.piece + (at - t.carry_length), part_end - at);
                } else {
                    into->keep(t.carry + at, part_end - at);
                }
            }
            at = part_end;
        }
    };

    size_t kept_from = 0;
    size_t i = 0;
    while (key.length > 0 && i < end) {
        // A full display needs no more masks, only what its end may carry to the next piece,
        // which is shorter than the key's longest spelling.
        const size_t tail = end - std::min(end, key.length * longest_spelling);
        if (!sent && i < tail && i >= t.carry_length && out.full()) {
            i = tail;
            continue;
        }
        const unsigned char c = t[i];
        bool candidate = key.starts[c];
        if (candidate && sent)
            candidate = i >= key_field_length && std::memcmp(t.piece + i - key_field_length,
                                                             key_field, key_field_length) == 0;
        if (!candidate) {
            i = i + 1 < t.carry_length ? i + 1
                                       : next_start(key, t, std::max(i + 1, t.carry_length), end);
            continue;
        }
        size_t key_end = i;
        const found here = key_at(key, t, i, &key_end);
        if (here == found::whole) {
            put(kept_from, i, false);
            put(i, key_end, true);
            kept_from = i = key_end;
            continue;
        }
        if (here == found::cut && !final && !sent) {
            undecided = i;
            break;
        }
        i = i + 1 < t.carry_length ? i + 1
                                   : next_start(key, t, std::max(i + 1, t.carry_length), end);
    }
    put(kept_from, undecided, false);
    // The undecided bytes are shown as they are, for now, and their display waits.
    if (undecided < end && undecided >= t.carry_length) {
        out.hold_here();
        put(undecided, end, false);
    } else if (undecided < end) {
        // The key may run from the held piece through the whole of this one: the held one
        // goes out now, its part masked, and this one waits.
        put(undecided, t.carry_length, true);
        out.hold_here();
        put(t.carry_length, end, false);
    }
    return undecided;
}

// The room a display needs: a trace copy and a body text, and what its dump may take. A
// received piece's display is never longer than the piece; a sent line's masks may be.
size_t display_room(shown_as what, size_t length, size_t dump_room) {
    if (what == shown_as::sent)
        return std::max(display_least, length + mask_length);
    return std::min(std::max(display_least, dump_room), std::max(length, size_t(1)));
}

}  // namespace

void begin_shown_reply() {
    reply_shown& r = shown();
    r.trace_lines_left = reply_trace_lines;
    r.dump_bytes_left = reply_dump_bytes;
    r.dumps_left = reply_trace_lines;
    r.trace_lines_left_out = 0;
    r.dump_bytes_left_out = 0;
    r.texts_logged = 0;
    r.texts_left_out = 0;
    r.carry_length = 0;
    r.shown_from = 0;
    r.held = -1;
}

void show_exchanged(const char* tag, const void* bytes, size_t length, shown_as what) {
    const int32_t needs = what == shown_as::body ? 0 : what == shown_as::framing ? 2 : 1;
    if (agent.verbose < needs)
        return;
    if (bytes == nullptr)
        length = 0;
    reply_shown& r = shown();
    const bool sent = what == shown_as::sent;
    const bool framing = what == shown_as::framing;

    // Sent lines and chunk-size lines stand alone: no key runs into or out of them.
    const int slot = r.held == 0 ? 1 : 0;
    display& out = r.displays[size_t(slot)];
    size_t dump_room = 0;
    if (agent.verbose >= dump_verbosity && !sent && r.dumps_left > 0) {
        --r.dumps_left;
        dump_room = size_t(r.dump_bytes_left);
    }
    const size_t room = display_room(what, length, dump_room);
    if (agent.verbose >= dump_verbosity && sent)
        dump_room = room;
    out.start(tag, what, room, dump_room);
    if (!sent)  // taken now: a held display goes out after later pieces have begun
        r.dump_bytes_left -= int32_t(std::min(out.dump_room(), size_t(r.dump_bytes_left)));

    const auto* piece = static_cast<const unsigned char*>(bytes);
    if (sent || framing) {
        const joined alone{nullptr, 0, piece, length};
        (void)mask_key(alone, 0, nullptr, out, sent, true);
        write_display(out);
        return;
    }

    display* held = r.held >= 0 ? &r.displays[size_t(r.held)] : nullptr;
    if (held != nullptr)
        held->back_to_hold();
    const joined t{r.carry.data(), r.carry_length, piece, length};
    const size_t undecided = mask_key(t, r.shown_from, held, out, false, false);

    // Whatever is decided of the held piece is shown now, before this one.
    if (held != nullptr)
        write_display(*held);
    r.held = -1;
    // The undecided bytes are carried: t[undecided..], which may begin in the carry itself.
    const size_t next_length = std::min(t.size() - undecided, carry_room);
    const size_t from_carry = undecided < t.carry_length ? t.carry_length - undecided : 0;
    if (from_carry > 0)
        std::memmove(r.carry.data(), r.carry.data() + undecided, from_carry);
    if (next_length > from_carry)
        std::memcpy(r.carry.data() + from_carry, piece + (undecided + from_carry - t.carry_length),
                    next_length - from_carry);
    r.carry_length = next_length;
    if (out.shows_held()) {
        r.held = slot;
        // The carried bytes before this piece went out with the last one.
        r.shown_from =
            std::min(next_length, undecided < t.carry_length ? t.carry_length - undecided : 0);
    } else {
        r.shown_from = next_length;
        write_display(out);
    }
}

void show_trace_line(const char* text) {
    if (agent.verbose < 1)
        return;
    reply_shown& r = shown();
    if (r.trace_lines_left == 0) {
        ++r.trace_lines_left_out;
        return;
    }
    --r.trace_lines_left;
    log_message(1, text);
}

void end_shown_reply() {
    reply_shown& r = shown();
    if (r.held >= 0) {
        display& held = r.displays[size_t(r.held)];
        held.back_to_hold();
        const joined t{r.carry.data(), r.carry_length, nullptr, 0};
        (void)mask_key(t, r.shown_from, &held, held, false, true);  // no piece: out is unused
        write_display(held);
        r.held = -1;
    }
    r.carry_length = 0;
    r.shown_from = 0;
    if (r.texts_left_out > 0)
        log_format(0, "** WARNING - %d more body texts of the reply not logged.", r.texts_left_out);
    if (r.trace_lines_left_out > 0 || r.dump_bytes_left_out > 0)
        log_format(1,
                   "** WARNING - %d more trace lines and %d more dumped bytes of the reply "
                   "not logged.",
                   r.trace_lines_left_out, r.dump_bytes_left_out);
}

void trace_copy(const char* line, trace_buffer& trace) {
    trace.fill('\0');
    copy_cut(trace, line);
    trim_trailing_ctl(trace.data());
    dot_controls(trace.data());
    trace[trace_width] = '\0';
}

void shown_copy(const char* text, std::span<char> out) {
    if (out.empty())
        return;
    const key_view& key = current_key();
    const size_t length = text != nullptr ? std::strlen(text) : 0;
    const joined t{nullptr, 0, reinterpret_cast<const unsigned char*>(text), length};
    size_t o = 0;
    for (size_t i = 0; i < length && o + 1 < out.size();) {
        size_t end = i;
        const found here = key.length > 0 && key.starts[t[i]] ? key_at(key, t, i, &end)
                                                              : found::none;
        if (here == found::none) {
            out[o++] = text[i++];
            continue;
        }
        if (here == found::cut)
            end = length;  // it may be the key cut short: the safe side
        for (size_t n = std::min(mask_length, end - i); n > 0 && o + 1 < out.size(); --n)
            out[o++] = '*';
        i = end;
    }
    out[o] = '\0';
    dot_controls(out.data());
}
