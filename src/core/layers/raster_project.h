#pragma once

// The document of one animation scene: canvas, timing, the layer stack with its sparse keys, and
// the frame image store that holds every drawing.
//
// Invariants kept by every operation: every layer has an entry in `keys`; there are 1 to
// MAX_LAYERS layers with unique ids; keys lie at or after frame_start and editing never takes
// frame_end or a key beyond MAX_FRAMES. GUI thread only; other threads get detached copies.

#include "core/layers/image_functions.h"
#include "core/layers/layer.h"
#include "core/layers/project_error.h"
#include "core/layers/raster_project_types.h"

#include <QBrush>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vq {

template <typename Result> class BackgroundJobs;
enum class JobUrgency;

// Cached filter results are keyed by the source key, not the displayed frame, so every held
// frame of a key shares one filtered image.
struct FilterKey
{
    int source_frame = 0;
    QString layer_id;
    std::uint64_t revision = 0;
    int width = 0;
    int height = 0;
    bool operator==(const FilterKey &) const = default;
};

struct FilterCacheEntry
{
    FilterKey key;
    QImage image;
};

// Key clipboard payload: offset from the first copied key to its PNG bytes, none for a blank key.
using KeyPayload = std::map<int, std::optional<QByteArray>>;

// What a project file holds: the description text and the stored bytes of every key. Made from
// a project on the GUI thread, it can be written from any thread.
struct ProjectFileContent
{
    std::string description;
    std::map<ImageKey, QByteArray> images;
};

struct DoneReason
{
    bool done = false;
    QString message;
};

struct TimeRemoval
{
    bool done = false;
    QString message;
    std::optional<int> frame;
};

class LayerFlattener;

// A layer as a frame shows it: the key whose drawing it shows and the opacity it is drawn at.
struct ShownLayer
{
    const Layer *layer = nullptr;
    int source = 0;
    double opacity = 1.0;
};

class RasterProject
{
public:
    explicit RasterProject(double width = 1920, double height = 1080, double fps = 24);
    ~RasterProject();
    RasterProject(const RasterProject &) = delete;
    RasterProject &operator=(const RasterProject &) = delete;

    int width = 1920;
    int height = 1080;
    int fps = 24;
    int frame_start = 1;
    int frame_end = 120;
    int current_frame = 1;
    std::vector<Layer> layers; // bottom first
    QString active_layer_id;
    std::map<QString, std::set<int>> keys;

    // The frame image store. `encoded` is the persistent form (what save writes); `decoded` holds
    // editable images only around the current frame; `dirty` keys have changes not yet encoded;
    // `nonempty` is a conservative "may hold drawing data" flag, never computed from pixels.
    // Dirty keys that leave the memory window are encoded in the background and stay decoded
    // until their bytes arrive; commit and commit_all wait for the keys they need. Only the
    // store's operations change them.
    const std::map<ImageKey, QByteArray> &encoded() const { return encoded_; }
    const std::map<ImageKey, QImage> &decoded() const { return decoded_; }
    const std::set<ImageKey> &dirty() const { return dirty_; }
    const std::set<ImageKey> &nonempty() const { return nonempty_; }
    // Changes with every change of the key's pixels or bytes (0 for a key never given any), so
    // that work made from a key's earlier state can tell that it is stale.
    std::uint64_t key_revision(const ImageKey &key) const;

    std::list<FilterCacheEntry> filter_cache; // least recently used first

    QString path;
    QString audio_path;
    std::vector<double> audio_waveform;
    qint64 audio_duration_ms = 0;
    QString background_color = QStringLiteral("#FFFFFF");
    bool transparent_background = false;
    bool low_memory_mode = false;
    bool modified = false;
    std::optional<QImage> _noise_tile;

    // --- document model ---------------------------------------------------------------------
    Layer &active_layer();
    Layer *layer(const QString &layer_id);
    const Layer *layer(const QString &layer_id) const;
    int layer_index(const QString &layer_id) const;
    void touch_layer(const QString &layer_id);
    std::optional<int> source_frame(const QString &layer_id, int frame) const;
    bool exact(const QString &layer_id, int frame) const;
    std::vector<int> union_keys() const;
    bool add_layer();
    bool delete_layer();
    bool move_layer(int direction);
    bool reorder_layers(const QStringList &top_to_bottom_ids);
    void set_background(const QColor &color, std::optional<bool> transparent = std::nullopt);

    // --- frame image store and memory window ---------------------------------------------------
    int cache_radius() const;
    // The stored image itself: paint into it, then mark_dirty.
    QImage &decode(int frame, const QString &layer_id);
    // Decodes those of the keys that are not decoded yet side by side on the thread pool.
    void decode_all(const std::vector<ImageKey> &wanted);
    // Starts decoding the frames' drawings in the background, outside the memory window, so that
    // a later decode of them is ready at once (playback reads ahead this way). What an earlier
    // prefetch left unused and these frames do not show goes.
    void prefetch(const std::vector<int> &frames);
    const QImage *display_image(int frame, const QString &layer_id);
    QImage &edit_image(int frame, const QString &layer_id, bool duplicate_held = false);
    void mark_dirty(int frame, const QString &layer_id, bool has_data = true);
    void commit(const ImageKey &key);
    void commit_all();
    // Dirty keys whose bytes are being made in the background.
    std::size_t pending_encodes() const;
    void evict_around(int centre);
    void cleanup_memory(std::optional<int> centre = std::nullopt);
    // `image` as the key drawing of (frame, layer): scaled to fit the canvas, centred, with
    // transparency around it.
    void set_frame_image(int frame, const QString &layer_id, const QImage &image);
    // The same with the drawing made beforehand by frame_png, which any thread may call.
    void set_frame_png(int frame, const QString &layer_id, QByteArray png);
    QByteArray frame_png(const QImage &image) const;
    // An image as a project file stores it: its bytes as they are (they need not decode), and
    // nonempty. The key's decoded image and dirty mark go; the key set is not touched.
    void store_file_image(int frame, const QString &layer_id, const QByteArray &bytes);
    void clear_frame_key(int frame, const QString &layer_id);
    std::size_t filter_cache_bound() const;
    void trim_filter_cache(std::size_t bound);

    // --- compositing ---------------------------------------------------------------------------
    double effective_layer_opacity(const Layer &layer) const;
    // The layers `frame` shows, bottom first: visible, not fully transparent, taken by the
    // reference mode ("all", "current" or "reference"), with a key at or before the frame.
    std::vector<ShownLayer>
    shown_layers(int frame, const QString &reference_mode = QStringLiteral("all")) const;
    QImage composite(int frame, double scale = 1.0, std::optional<QRect> source_rect = std::nullopt,
                     const QString &reference_mode = QStringLiteral("all"));
    // The composite of all layers over `rect` drawn into `target`, a canvas-sized image, in
    // place: a patch of a kept composite without an image of the patch's size in between.
    void composite_into(QImage &target, int frame, const QRect &rect);
    // The same for many rectangles, from several threads at once: the frame's drawings are
    // decoded and filtered here, `target` is detached here, and the function patches one
    // rectangle, each call a rectangle of its own. It reads the drawings where the store keeps
    // them, so pixels painted in place meanwhile show; no store operation may run while it is used.
    std::function<void(const QRect &)> composite_parts_into(QImage &target, int frame);
    QImage frame_image(int frame, double scale = 1.0, bool force_background = false);
    static QPainter::CompositionMode _composition_mode(const QString &name);
    static QImage _blur_image(const QImage &image, double amount);
    QBrush _noise_brush();
    QImage _apply_filter(const QImage &image, const Layer &layer, int source_frame);

    // --- key and exposure editing (a layer id that is empty means the active layer) -----------
    void blank_key();
    void duplicate_key();
    bool delete_key();
    int delete_keys(const std::vector<int> &frames, const QString &layer_id = {});
    KeyPayload copy_keys(const std::vector<int> &frames, const QString &layer_id = {});
    std::vector<int> paste_keys(int anchor, const KeyPayload &payload,
                                const QString &layer_id = {});
    // The moved keys keep their spacing: the move is shortened where the group would leave
    // frame_start..MAX_FRAMES.
    std::vector<int> move_keys(const std::vector<int> &frames, int delta,
                               const QString &layer_id = {});
    bool extend_hold(int frame, int end_frame, const QString &layer_id = {});
    void _move_frame_record(const QString &layer_id, int old_frame, int new_frame);
    std::optional<int> insert_exposure_time(int after_frame, int count = 1);
    TimeRemoval remove_exposure_time(int frame, int count = 1);
    std::optional<int> insert_blank_inbetween(int after_frame, int count = 1);
    DoneReason remove_inbetween(int frame, int count = 1);
    std::pair<std::vector<int>, std::vector<int>> neighbour_keys(int frame, int pre,
                                                                 int post) const;

    // --- project file --------------------------------------------------------------------------
    void save(const QString &target);
    // The file's content as the store holds it now: pending strokes are not encoded first.
    ProjectFileContent file_content() const;
    // Writes the content through a temporary file beside the target, flushed and renamed over
    // it, so the target holds either its old or its complete new content.
    static void write_file(const QString &target, const ProjectFileContent &content);
    // `left_out`, when given, receives a sentence for each kind of content that the rules of
    // loading dropped (layers beyond the limit, drawings outside the frames, other entries).
    static std::unique_ptr<RasterProject> load(const QString &source,
                                               QStringList *left_out = nullptr);

private:
    // Each layer the frame shows, bottom first, with its drawing decoded and filtered; `in_store`
    // when the drawing is the store's own image (a layer without a filter), valid until the
    // store's next operation.
    void visit_drawings(
        int frame, const QString &reference_mode,
        const std::function<void(const ShownLayer &, const QImage &drawing, bool in_store)> &visit);
    // The frame's shown layers drawn into `output`, bottom first.
    void flatten(LayerFlattener &output, int frame, const QString &reference_mode);
    void drop_key_state(const ImageKey &key);
    // A key that shows nothing: no stored bytes, a transparent image, neither dirty nor nonempty.
    void make_blank(const ImageKey &key);
    // Nonempty, or stored with bytes: what a copy of the key carries into its new key. Waits for
    // the key's pending encode.
    bool has_drawing_data(const ImageKey &key);
    // A background decode is used only while the key is at the revision it was read at.
    struct PrefetchedImage
    {
        std::uint64_t revision = 0;
        QImage image;
    };

    // The source keys of every layer at the frames of the memory window around `centre`.
    std::set<ImageKey> allowed_keys(int centre) const;
    // Lets go of the window's decoded neighbours, farthest first, while the window holds more
    // than a canvas-sized image per key.
    void trim_window(int centre, const std::set<ImageKey> &allowed);
    void start_encode(const ImageKey &key, JobUrgency urgency);
    // The memory of the decoded drawings that wait outside the window for their bytes, and how
    // much of it may wait.
    std::size_t waiting_bytes() const;
    std::size_t waiting_bytes_bound() const;
    void store_encoded(const ImageKey &key, std::uint64_t revision, const QByteArray &bytes);
    std::optional<QImage> take_prefetched(const ImageKey &key);
    // Every change of a key's pixels or bytes gives it a new revision (see key_revision).
    void new_revision(const ImageKey &key);

    std::map<ImageKey, QByteArray> encoded_;
    std::map<ImageKey, QImage> decoded_;
    std::set<ImageKey> dirty_;
    std::set<ImageKey> nonempty_;
    std::map<ImageKey, std::uint64_t> revisions_;
    std::uint64_t last_revision_ = 0;

    // Dirty keys outside the memory window, with the revision of the image that left: that image
    // goes once its bytes are stored. An image painted or put there since has not left.
    std::map<ImageKey, std::uint64_t> leaving_;
    std::map<ImageKey, PrefetchedImage> prefetched_;
    // Declared last so that they go first: no result is delivered into a half-destroyed store.
    std::unique_ptr<BackgroundJobs<QByteArray>> encoder_;
    std::unique_ptr<BackgroundJobs<QImage>> decoder_;
};

} // namespace vq
