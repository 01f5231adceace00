// Key and exposure editing: timing changes that move, copy and delete keys and carry their store
// state (encoded, decoded, dirty, nonempty) along with them.

#include "core/layers/raster_project.h"

#include "core/constants.h"

#include <algorithm>

namespace vq {

namespace {

// A key that shows nothing: no stored bytes, a transparent image, neither dirty nor nonempty.
void make_blank(RasterProject &project, const ImageKey &key)
{
    // Only the store state is reset; inserting the frame into the keys set is left to the caller.
    project.encoded.erase(key);
    project.decoded[key] = empty_image(project.width, project.height);
    project.dirty.erase(key);
    project.nonempty.erase(key);
}

// The id of the layer a key operation addresses. An id that names no layer fails with "Unknown
// layer" before anything changes, as every operation that takes a layer id does.
QString target_layer(RasterProject &project, const QString &layer_id)
{
    if (layer_id.isEmpty())
        return project.active_layer().id;
    // Callers go on to use keys[target], which would create an entry for an id that belongs to no
    // layer.
    if (!project.layer(layer_id))
        throw ProjectError(QStringLiteral("Unknown layer"));
    return layer_id;
}

// The distinct frames that are keys of the layer, ascending.
std::vector<int> keys_among(const RasterProject &project, const std::vector<int> &frames,
                            const QString &layer_id)
{
    std::set<int> selected;
    for (int frame : frames) {
        if (project.exact(layer_id, frame))
            selected.insert(frame);
    }
    return {selected.begin(), selected.end()};
}

// When the source has no entry, the destination's entry goes too; otherwise the moved key would
// take on the bytes or image of whatever was at that frame before.
template <typename Map> void move_entry(Map &map, const ImageKey &from, const ImageKey &to)
{
    auto found = map.find(from);
    if (found == map.end()) {
        map.erase(to);
        return;
    }
    auto value = std::move(found->second);
    map.erase(found);
    map.insert_or_assign(to, std::move(value));
}

// Membership at the destination becomes what it was at the source, so a clean key moved onto a
// dirty frame leaves it clean.
void move_member(std::set<ImageKey> &set, const ImageKey &from, const ImageKey &to)
{
    if (set.erase(from))
        set.insert(to);
    else
        set.erase(to);
}

} // namespace

void RasterProject::blank_key()
{
    const QString layer_id = active_layer().id;
    keys[layer_id].insert(current_frame);
    make_blank(*this, {current_frame, layer_id});
    touch_layer(layer_id);
    modified = true;
}

void RasterProject::duplicate_key()
{
    const QString layer_id = active_layer().id;
    const ImageKey key{current_frame, layer_id};
    const std::optional<int> previous = source_frame(layer_id, current_frame - 1);
    keys[layer_id].insert(current_frame);
    if (previous) {
        const ImageKey previous_key{*previous, layer_id};
        QImage copy = decode(*previous, layer_id).copy();
        decoded[key] = std::move(copy);
        // Whatever bytes the key may have stored do not match the copy, so it is marked dirty to
        // be encoded.
        dirty.insert(key);
        if (_has_drawing_data(previous_key))
            nonempty.insert(key);
    } else {
        make_blank(*this, key);
    }
    touch_layer(layer_id);
    modified = true;
}

bool RasterProject::delete_key()
{
    return delete_keys({current_frame}) > 0;
}

int RasterProject::delete_keys(const std::vector<int> &frames, const QString &layer_id)
{
    const QString target = target_layer(*this, layer_id);
    std::set<int> &layer_keys = keys[target];
    int count = 0;
    for (int frame : keys_among(*this, frames, target)) {
        if (frame == frame_start && layer_keys.size() == 1)
            continue;
        layer_keys.erase(frame);
        _drop_key_state({frame, target});
        ++count;
    }
    if (count > 0) {
        touch_layer(target);
        modified = true;
    }
    return count;
}

// The payload maps each key's distance from the earliest selected key to its bytes: frames 4 and 7
// give offsets 0 and 3. It is empty when no frame is a key or a drawing could not be encoded;
// move_keys tells the two apart by checking its selection first.
KeyPayload RasterProject::copy_keys(const std::vector<int> &frames, const QString &layer_id)
{
    const QString target = target_layer(*this, layer_id);
    KeyPayload payload;
    const std::vector<int> selected = keys_among(*this, frames, target);
    if (selected.empty())
        return payload;
    const int anchor = selected.front();
    for (int frame : selected) {
        const ImageKey key{frame, target};
        commit(key);
        // A stroke that could not be encoded would be copied as the bytes from before it.
        if (dirty.count(key))
            return {};
        // A key without stored bytes is kept as nullopt, not left out, so that paste_keys makes a
        // blank key at its offset.
        const auto bytes = encoded.find(key);
        payload[frame - anchor] =
            bytes == encoded.end() ? std::nullopt : std::optional<QByteArray>(bytes->second);
    }
    return payload;
}

// Each frame is clamped on its own: with an anchor two frames short of MAX_FRAMES, offsets 2 and 5
// both land on MAX_FRAMES, where the one visited last stays and written lists the frame twice.
std::vector<int> RasterProject::paste_keys(int anchor, const KeyPayload &payload,
                                           const QString &layer_id)
{
    const QString target = target_layer(*this, layer_id);
    std::vector<int> written;
    for (const auto &[offset, bytes] : payload) {
        const int frame = int(clamp(anchor + offset, frame_start, MAX_FRAMES));
        const ImageKey key{frame, target};
        keys[target].insert(frame);
        // The old image and dirty mark must go, since decode prefers a decoded image to the bytes
        // and a dirty key would be encoded over them.
        decoded.erase(key);
        dirty.erase(key);
        if (bytes) {
            encoded[key] = *bytes;
            nonempty.insert(key);
        } else {
            make_blank(*this, key);
        }
        written.push_back(frame);
    }
    if (!written.empty()) {
        frame_end = std::max(frame_end, *std::max_element(written.begin(), written.end()));
        touch_layer(target);
        modified = true;
    }
    return written;
}

// Copies, deletes, then pastes. The delete must come before the paste: with keys 4 and 6 moved by
// 2, the new frame of the first is the old frame of the second.
std::vector<int> RasterProject::move_keys(const std::vector<int> &frames, int delta,
                                          const QString &layer_id)
{
    const QString target = target_layer(*this, layer_id);
    const std::vector<int> selected = keys_among(*this, frames, target);
    if (selected.empty() || delta == 0)
        return selected;
    const KeyPayload payload = copy_keys(selected, target);
    if (payload.empty())
        return selected; // a stroke could not be encoded: moving it would lose it
    // The group keeps its spacing at both ends of the timeline: clamping each key on its own at
    // MAX_FRAMES would pile several drawings onto one frame and keep only the last.
    const int first = selected.front();
    const int span = selected.back() - first;
    // Keys 4 and 9 have a span of 5, so the anchor stops at MAX_FRAMES - 5 and the second key
    // lands on MAX_FRAMES itself. With a frame_start of 1, a delta of -6 is cut to -3.
    const int new_anchor = int(clamp(first + delta, frame_start, MAX_FRAMES - span));
    const int actual_delta = new_anchor - first;
    delete_keys(selected, target);
    std::vector<int> written = paste_keys(new_anchor, payload, target);
    if (actual_delta != 0)
        current_frame = int(clamp(current_frame + actual_delta, frame_start, frame_end));
    return written;
}

// The hold is stretched or shortened by placing the next key right after its end. With keys 3 and
// 6, an end_frame of 8 moves key 6 by 3 to 9, and an end_frame of 4 moves it back to 5. False
// means that frame is not a key.
bool RasterProject::extend_hold(int frame, int end_frame, const QString &layer_id)
{
    const QString target = target_layer(*this, layer_id);
    const int end = int(clamp(end_frame, frame, MAX_FRAMES));
    if (!exact(target, frame))
        return false;
    const std::set<int> &layer_keys = keys[target];
    const auto next = layer_keys.upper_bound(frame);
    if (next != layer_keys.end()) {
        // The frame number is copied out because move_keys erases that key from the set, which
        // leaves next invalid.
        const int next_key = *next;
        const int destination = std::min(MAX_FRAMES, end + 1);
        if (destination != next_key)
            move_keys({next_key}, destination - next_key, target);
    }
    frame_end = std::max(frame_end, end);
    modified = true;
    return true;
}

// Carries store state only; the caller updates the keys set, as shift_keys_from does. State
// already at new_frame is replaced or cleared.
void RasterProject::_move_frame_record(const QString &layer_id, int old_frame, int new_frame)
{
    if (old_frame == new_frame)
        return;
    const ImageKey from{old_frame, layer_id};
    const ImageKey to{new_frame, layer_id};
    move_entry(encoded, from, to);
    move_entry(decoded, from, to);
    move_member(dirty, from, to);
    move_member(nonempty, from, to);
}

namespace {

// Moves every key of every layer at or after `first` by `delta`, store state included. Keys are
// visited so that none lands on a key that has not moved yet.
void shift_keys_from(RasterProject &project, int first, int delta)
{
    for (Layer &each : project.layers) {
        std::set<int> &layer_keys = project.keys[each.id];
        std::vector<int> moving(layer_keys.lower_bound(first), layer_keys.end());
        // Moving later, the last key goes first: with keys 5 and 6 and a delta of 1, 6 goes to 7
        // and then 5 to 6. In ascending order, 5 would overwrite 6 before it had moved.
        if (delta > 0)
            std::reverse(moving.begin(), moving.end());
        for (int frame : moving) {
            project._move_frame_record(each.id, frame, frame + delta);
            layer_keys.erase(frame);
            layer_keys.insert(frame + delta);
        }
        project.touch_layer(each.id);
    }
}

// The common start of both inserts: commits pending strokes and shifts every key from the insert
// frame on by `count`. Gives the insert frame, or none, changing nothing, when the timeline would
// pass MAX_FRAMES.
std::optional<int> open_time(RasterProject &project, int after_frame, int count)
{
    // The clamp comes before the + 1, so inserting after the last frame gives frame_end + 1. The
    // project's frame_end still has its old value when this returns; both inserts raise it
    // afterwards.
    const int insert_frame = int(clamp(after_frame, project.frame_start, project.frame_end)) + 1;
    if (project.frame_end + count > MAX_FRAMES)
        return std::nullopt;
    project.commit_all();
    shift_keys_from(project, insert_frame, count);
    return insert_frame;
}

bool any_key_in(const RasterProject &project, int first, int last)
{
    for (const auto &[layer_id, frames] : project.keys) {
        const auto found = frames.lower_bound(first);
        if (found != frames.end() && *found <= last)
            return true;
    }
    return false;
}

} // namespace

// The new frames get no key of their own, so they lengthen the hold before them. A count below 1
// inserts one frame.
std::optional<int> RasterProject::insert_exposure_time(int after_frame, int count)
{
    count = std::max(1, count);
    const std::optional<int> opened = open_time(*this, after_frame, count);
    if (!opened)
        return std::nullopt;
    const int insert_frame = *opened;
    filter_cache.clear();
    frame_end += count;
    modified = true;
    evict_around(std::min(frame_end, insert_frame));
    return insert_frame;
}

// Takes out held frames only; a key on any layer in the range refuses the removal before anything
// changes. With keys 1 and 5, frame_end 8, frame 1 and count 3, the target steps past key 1 to 2,
// frames 2 to 4 go, key 5 becomes 2 and frame_end 5. A count of 4 would reach key 5 and is
// refused.
TimeRemoval RasterProject::remove_exposure_time(int frame, int count)
{
    if (frame_end <= frame_start)
        return {false, QStringLiteral("The timeline must keep at least one frame."), frame_start};
    count = std::max(1, count);
    int target = int(clamp(frame, frame_start, frame_end));
    if (any_key_in(*this, target, target))
        ++target;
    if (target > frame_end) {
        return {false, QStringLiteral("There is no exposure time after the selected frame."),
                frame_end};
    }
    const int last = std::min(frame_end, target + count - 1);
    if (any_key_in(*this, target, last)) {
        return {false,
                QStringLiteral(
                    "The next frame contains a drawing key; no exposure time can be removed."),
                target};
    }
    const int length = last - target + 1;
    commit_all();
    shift_keys_from(*this, last + 1, -length);
    filter_cache.clear();
    frame_end = std::max(frame_start, frame_end - length);
    current_frame = int(clamp(current_frame, frame_start, frame_end));
    modified = true;
    evict_around(std::min(target, frame_end));
    return {true, QString(), std::min(target, frame_end)};
}

// Only the first new frame gets a blank key, on each layer; with a count above 1 the other new
// frames hold that blank.
std::optional<int> RasterProject::insert_blank_inbetween(int after_frame, int count)
{
    count = std::max(1, count);
    const std::optional<int> opened = open_time(*this, after_frame, count);
    if (!opened)
        return std::nullopt;
    const int insert_frame = *opened;
    for (const Layer &each : layers) {
        keys[each.id].insert(insert_frame);
        make_blank(*this, {insert_frame, each.id});
    }
    filter_cache.clear();
    frame_end += count;
    modified = true;
    evict_around(insert_frame);
    return insert_frame;
}

DoneReason RasterProject::remove_inbetween(int frame, int count)
{
    if (frame_end <= frame_start)
        return {false, QStringLiteral("The timeline must keep at least one frame.")};
    const int first = int(clamp(frame, frame_start, frame_end));
    // With frame_end 10, first 9 and a count of 5, the count becomes 2, so the shift and the new
    // frame_end match the frames really removed.
    count = std::max(1, std::min(count, frame_end - first + 1));
    const int last = first + count - 1;
    for (const Layer &each : layers) {
        for (int each_frame = first; each_frame <= last; ++each_frame) {
            if (nonempty.count({each_frame, each.id})) {
                return {false, QStringLiteral("The selected time contains drawing data. Select a "
                                              "blank or held in-between frame.")};
            }
        }
    }
    commit_all();
    for (const Layer &each : layers) {
        std::set<int> &layer_keys = keys[each.id];
        for (auto key = layer_keys.lower_bound(first); key != layer_keys.end() && *key <= last;) {
            _drop_key_state({*key, each.id});
            key = layer_keys.erase(key);
        }
    }
    // The range has to be free of keys by now, because the shift moves later keys into it.
    shift_keys_from(*this, last + 1, -count);
    for (const Layer &each : layers) {
        std::set<int> &layer_keys = keys[each.id];
        // A layer whose only keys were in the removed range would be left with none, so it gets a
        // blank one at the start.
        if (layer_keys.empty()) {
            layer_keys.insert(frame_start);
            make_blank(*this, {frame_start, each.id});
        }
    }
    filter_cache.clear();
    frame_end = std::max(frame_start, frame_end - count);
    modified = true;
    evict_around(std::min(first, frame_end));
    return {true, QString()};
}

// The frame itself is in neither list, and both are ascending. With keys 2, 5, 9 and 12, frame 5,
// pre 2 and post 1, the result is {2} and {9}: fewer keys than asked for is not an error, and a
// negative count is taken as 0. The binary searches need union_keys to be sorted.
std::pair<std::vector<int>, std::vector<int>> RasterProject::neighbour_keys(int frame, int pre,
                                                                            int post) const
{
    const std::vector<int> all = union_keys();
    const auto split = std::lower_bound(all.begin(), all.end(), frame);
    const auto after = std::upper_bound(all.begin(), all.end(), frame);
    const auto earlier_count = std::min<std::ptrdiff_t>(std::max(0, pre), split - all.begin());
    const auto later_count = std::min<std::ptrdiff_t>(std::max(0, post), all.end() - after);
    return {std::vector<int>(split - earlier_count, split),
            std::vector<int>(after, after + later_count)};
}

} // namespace vq
