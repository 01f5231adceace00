// velloquin2d-cli: project information, frame rendering and format conversion for scripts and
// render machines without a display.

#include "core/constants.h"
#include "core/export/ffmpeg_search.h"
#include "core/export/video_export.h"
#include "core/layers/layer_json.h"
#include "core/layers/raster_project.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <iostream>
#include <string>
#include <vector>

using namespace vq;

namespace {

// main turns WriteError into 1, LoadError into 2 and UsageError into 64, so a script can tell the
// failures apart by exit code alone.
constexpr int EXIT_WRITE_FAILED = 1;
constexpr int EXIT_LOAD_FAILED = 2;
constexpr int EXIT_USAGE = 64;
// The error text in parse_scale spells this limit out as 4, so the two have to change together.
constexpr double MAX_SCALE = 4.0;

const char *const USAGE =
    "usage: velloquin2d-cli info PROJECT | render PROJECT OUTDIR [--frames A-B] [--scale S] "
    "[--background] | convert INPUT OUTPUT | export PROJECT OUTPUT.mp4|OUTPUT.gif [--codec NAME] "
    "[--quality Q] [--bitrate MBPS]";

// Thrown for arguments that cannot be carried out, including ones that only prove wrong once the
// project is loaded, such as a frame range outside it. main prints the usage text after the
// reason.
struct UsageError
{
    std::string reason;
};

// Covers everything that goes wrong on the output side, including a missing FFmpeg and a failed
// encoding run. The usage text is not printed for it.
struct WriteError
{
    std::string reason;
};

struct LoadError
{
    std::string reason;
};

// Translates ProjectError here and puts the file name in front, because saving throws the same
// type. Without this step main could not tell a failed load from a failed save.
std::unique_ptr<RasterProject> load_project(const QString &file)
{
    try {
        return RasterProject::load(file);
    } catch (const ProjectError &error) {
        throw LoadError{file.toStdString() + ": " + error.what()};
    }
}

// Qt's conversions read the C locale whatever the user's locale is.
int parse_frame(const QString &text)
{
    bool ok = false;
    const int frame = text.toInt(&ok);
    // toInt also accepts a leading sign or space, so the first character must be a digit: "12"
    // passes, "+12" does not. The empty test has to come before front(), which needs at least one
    // character.
    if (!ok || text.isEmpty() || !text.front().isDigit())
        throw UsageError{"--frames takes A-B, two frame numbers"};
    return frame;
}

std::pair<int, int> parse_frames(const std::string &text)
{
    const QStringList parts = QString::fromStdString(text).split(QLatin1Char('-'));
    // "3-7" splits into two parts, "5" into one and "-3-7" into three, so negative frames cannot
    // be named. A single frame is written as "5-5".
    if (parts.size() != 2)
        throw UsageError{"--frames takes A-B, two frame numbers"};
    const int first = parse_frame(parts[0]);
    const int last = parse_frame(parts[1]);
    if (first > last)
        throw UsageError{"--frames " + text + " ends before it starts"};
    return {first, last};
}

double parse_scale(const std::string &text)
{
    bool ok = false;
    const double scale = QString::fromStdString(text).toDouble(&ok);
    // The range is tested as a negated condition so that NaN, which fails every comparison, is
    // refused too. 0.5 and 4 pass; 0 and 4.5 do not.
    if (!ok || !(scale > 0 && scale <= MAX_SCALE))
        throw UsageError{"--scale takes a number above 0 and at most 4"};
    return scale;
}

// Two names of one file, also through links; a file that does not exist is no other file.
bool same_file(const QString &a, const QString &b)
{
    struct stat first, second;
    // stat follows links, and device and inode number together identify a file whatever path led
    // to it. If either stat fails, the answer is false.
    return ::stat(QFile::encodeName(a).constData(), &first) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

int run_info(const std::vector<std::string> &arguments)
{
    if (arguments.size() != 1)
        throw UsageError{"info takes one PROJECT"};
    const auto project = load_project(QString::fromStdString(arguments[0]));
    nlohmann::ordered_json layers = nlohmann::ordered_json::array();
    for (const Layer &each : project->layers) {
        nlohmann::ordered_json layer = layer_to_json(each);
        // The set yields its frame numbers in ascending order without duplicates, so the printed
        // list is sorted.
        const std::set<int> &frames = project->keys[each.id];
        layer["keys"] = std::vector<int>(frames.begin(), frames.end());
        layers.push_back(std::move(layer));
    }
    // ordered_json prints members in the order they are first assigned, so moving these lines
    // changes the output.
    nlohmann::ordered_json info;
    info["width"] = project->width;
    info["height"] = project->height;
    info["fps"] = project->fps;
    info["frameStart"] = project->frame_start;
    info["frameEnd"] = project->frame_end;
    info["currentFrame"] = project->current_frame;
    info["activeLayerId"] = project->active_layer_id.toStdString();
    info["backgroundColor"] = project->background_color.toStdString();
    info["transparentBackground"] = project->transparent_background;
    info["audioPath"] = project->audio_path.toStdString();
    info["audioDurationMs"] = project->audio_duration_ms;
    info["layers"] = std::move(layers);
    // An indent of -1 puts the whole object on one line, and the last argument escapes non-ASCII
    // characters, so the output is plain ASCII.
    std::cout << info.dump(-1, ' ', true) << '\n';
    return 0;
}

// Options may stand before, between or after the two paths, and a repeated option takes its last
// value. The refusals of bad arguments come before the folder is created, so a mistyped command
// leaves nothing behind on disk.
int run_render(const std::vector<std::string> &arguments)
{
    std::vector<std::string> files;
    std::optional<std::pair<int, int>> range;
    double scale = 1.0;
    bool background = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        if (argument == "--frames" || argument == "--scale") {
            // Checked before the index moves on, so an option at the very end is refused instead
            // of reading past the arguments.
            if (i + 1 == arguments.size())
                throw UsageError{argument + " needs a value"};
            if (argument == "--frames")
                range = parse_frames(arguments[++i]);
            else
                scale = parse_scale(arguments[++i]);
        } else if (argument == "--background") {
            background = true;
        } else if (argument.starts_with("--")) {
            throw UsageError{"unknown option " + argument};
        } else {
            files.push_back(argument);
        }
    }
    if (files.size() != 2)
        throw UsageError{"render takes a PROJECT and an OUTDIR"};
    const QString input = QString::fromStdString(files[0]);
    const QDir folder(QString::fromStdString(files[1]));

    const auto project = load_project(input);
    // Without --frames the project's own range is used. For a project of frames 1 to 30, "5-10" is
    // accepted and "5-31" is refused.
    const auto [first, last] = range.value_or(std::pair(project->frame_start, project->frame_end));
    if (first < project->frame_start || last > project->frame_end)
        throw UsageError{"--frames " + std::to_string(first) + "-" + std::to_string(last) +
                         " lies outside the project's frames " +
                         std::to_string(project->frame_start) + "-" +
                         std::to_string(project->frame_end)};
    // Frame 7 becomes frame_000007.png. The overwrite check and the progress lines rely on this
    // being the name write_png_sequence gives the file.
    const auto output = [&](int frame) {
        return folder.filePath(QStringLiteral("frame_%1.png").arg(frame, 6, 10, QLatin1Char('0')));
    };
    // Each output name in the range is compared with the input before anything is written, since
    // the project file could itself bear one of these names.
    for (int frame = first; frame <= last; ++frame) {
        if (same_file(output(frame), input))
            throw UsageError{"frame " + std::to_string(frame) + " would be written over " +
                             files[0]};
    }
    // mkpath creates missing parent folders as well and succeeds if the folder already exists.
    if (!QDir().mkpath(folder.path()))
        throw WriteError{"cannot create the folder " + files[1]};

    // The project is only read here: its flag decides what frame_image leaves transparent.
    project->transparent_background = true;
    // Both ends are included, so frames 5 to 10 count as 6.
    const int count = last - first + 1;
    // Frames are written on all cores, and reported in order once each file is complete.
    const SequenceResult result =
        write_png_sequence(*project,
                           {folder.path(),
                            {first, last, scale, background},
                            SequenceNumbering::ByFrame,
                            PngCompression::WriterDefault},
                           [&](int frame) {
                               // The position counts from the start of the range, not of the
                               // project: frame 7 of 5 to 10 is shown as (3/6).
                               std::cerr << "frame " << frame << " (" << frame - first + 1 << "/"
                                         << count << ") " << output(frame).toStdString() << '\n';
                               return true;
                           });
    if (result.outcome == SequenceResult::Outcome::WriteFailed)
        throw WriteError{"cannot write " + result.failed_file.toStdString() + ": " +
                         result.error.toStdString()};
    return 0;
}

// Converts by loading the INPUT and saving it under the OUTPUT name. A failed load ends with exit
// code 2 and a failed save with 1.
int run_convert(const std::vector<std::string> &arguments)
{
    if (arguments.size() != 2)
        throw UsageError{"convert takes an INPUT and an OUTPUT"};
    const QString input = QString::fromStdString(arguments[0]);
    const QString output = QString::fromStdString(arguments[1]);
    // save writes OUTPUT.tmp before it replaces OUTPUT; neither may be the input.
    if (same_file(output, input) || same_file(output + QStringLiteral(".tmp"), input))
        throw UsageError{"convert does not write over its INPUT"};
    const auto project = load_project(input);
    try {
        project->save(output);
    } catch (const ProjectError &error) {
        throw WriteError{error.what()};
    }
    return 0;
}

struct ExportOptions
{
    std::vector<std::string> files;
    ExportSettings settings;
    // Set as soon as one of the three video options is given, even with its default value, so that
    // run_export can refuse them for a GIF.
    bool video_options = false;
};

// Collects paths and video options in any order and checks each value at once. It does not look at
// the OUTPUT's ending; run_export decides whether the options fit the format.
ExportOptions parse_export_options(const std::vector<std::string> &arguments)
{
    ExportOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        // These three options each take a value, so anything else is dealt with first and the rest
        // of the loop can read the next argument.
        if (argument != "--codec" && argument != "--quality" && argument != "--bitrate") {
            if (argument.starts_with("--"))
                throw UsageError{"unknown option " + argument};
            options.files.push_back(argument);
            continue;
        }
        if (i + 1 == arguments.size())
            throw UsageError{argument + " needs a value"};
        const QString value = QString::fromStdString(arguments[++i]);
        options.video_options = true;
        if (argument == "--codec") {
            // The name must match an encoder in EXPORT_CODECS exactly, including case. The message
            // below lists the names by hand, so a change to the table has to be repeated there.
            const bool known =
                std::any_of(EXPORT_CODECS.begin(), EXPORT_CODECS.end(),
                            [&](const ExportCodec &codec) { return qs(codec.encoder) == value; });
            if (!known)
                throw UsageError{"--codec takes libx264, h264_nvenc, h264_qsv, h264_amf, "
                                 "libx265, hevc_nvenc, hevc_qsv or hevc_amf"};
            options.settings.codec = value;
        } else if (argument == "--quality") {
            // Case matters here as well: "High" is accepted, "high" is not.
            if (!QStringList{"Draft", "Standard", "High", "Archive"}.contains(value))
                throw UsageError{"--quality takes Draft, Standard, High or Archive"};
            options.settings.quality = value;
        } else {
            bool ok = false;
            const int bitrate = value.toInt(&ok);
            // front() is only reached when toInt succeeded, which it never does for an empty
            // value. The digit test refuses signed forms such as "+8"; 0 and 200 are both allowed.
            if (!ok || bitrate < 0 || bitrate > 200 || !value.front().isDigit())
                throw UsageError{"--bitrate takes megabits per second from 0 to 200"};
            options.settings.bitrate = bitrate;
        }
    }
    if (options.files.size() != 2)
        throw UsageError{"export takes a PROJECT and an OUTPUT"};
    return options;
}

// Renders the frames straight into FFmpeg's standard input: the same encoder arguments as the
// window's export, which hands FFmpeg a PNG sequence that decodes to these very frames.
int run_export(const std::vector<std::string> &arguments)
{
    const ExportOptions options = parse_export_options(arguments);
    const QString input = QString::fromStdString(options.files[0]);
    const QString output = QString::fromStdString(options.files[1]);
    // The ending alone selects the format, and case is ignored, so "Clip.GIF" is exported as a
    // GIF.
    const bool gif = output.toLower().endsWith(QStringLiteral(".gif"));
    if (!gif && !output.toLower().endsWith(QStringLiteral(".mp4")))
        throw UsageError{"the OUTPUT of export ends in .mp4 or .gif"};
    if (gif && options.video_options)
        throw UsageError{"--codec, --quality and --bitrate are for MP4 only"};
    if (same_file(output, input))
        throw UsageError{"export does not write over its PROJECT"};

    const auto project = load_project(input);
    const QString task = gif ? QStringLiteral("GIF export") : QStringLiteral("MP4 export");
    // Searched for after the project has loaded, so an unreadable project is reported as a load
    // failure even where FFmpeg is missing.
    const QString ffmpeg = find_ffmpeg();
    if (ffmpeg.isEmpty())
        throw WriteError{task.toStdString() + " requires FFmpeg."};

    // Export covers the project's whole frame range at scale 1.0; unlike render, it has no options
    // to narrow or resize it.
    const FrameRender render{project->frame_start, project->frame_end, 1.0, true};
    const int count = render.last - render.first + 1;
    const QStringList input_arguments =
        raw_frames_input(QSize(project->width, project->height), project->fps);
    // Runs one FFmpeg command and feeds it the rendered frames. The GIF branch calls it directly,
    // while export_mp4 receives it as a callback and supplies the command and task name itself. It
    // captures local variables by reference, so it must not outlive this function.
    const auto run_streamed = [&](const QStringList &command, const QString &task_name) {
        std::cerr << task_name.toStdString() << ": " << command.join(' ').toStdString() << '\n';
        return stream_frames(command, *project, render, [&](int frame, int index) {
            std::cerr << "frame " << frame << " (" << index << "/" << count << ")\n";
        });
    };
    const FfmpegRun result =
        gif ? run_streamed(gif_command(ffmpeg, input_arguments, output), task)
            : export_mp4({ffmpeg, input_arguments, project->audio_path, options.settings,
                          QSize(project->width, project->height), project->background_color,
                          output},
                         run_streamed);
    if (!result.success)
        throw WriteError{QStringLiteral("%1 failed.\n\n%2").arg(task, result.detail).toStdString()};
    // A reported success is not enough: QFileInfo gives size 0 for a missing file, so this catches
    // an output that was never created as well as an empty one.
    if (QFileInfo(output).size() <= 0)
        throw WriteError{"FFmpeg wrote no " + options.files[1]};
    return 0;
}

int run(const std::vector<std::string> &arguments)
{
    // Has to come before front() and begin() + 1 below, which both need at least one argument.
    if (arguments.empty())
        throw UsageError{"a command is missing"};
    const std::string &command = arguments.front();
    // The command name is dropped, so the run functions see only their own arguments and can count
    // them directly.
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    if (command == "--help" || command == "-h") {
        // Requested help goes to standard output with exit code 0, whereas the usage text after an
        // error goes to standard error with 64.
        std::cout << USAGE << '\n';
        return 0;
    }
    if (command == "info")
        return run_info(rest);
    if (command == "render")
        return run_render(rest);
    if (command == "convert")
        return run_convert(rest);
    if (command == "export")
        return run_export(rest);
    throw UsageError{"unknown command " + command};
}

} // namespace

int main(int argc, char **argv)
{
    // Starts at argv + 1 to leave out the program name, so the first element is the command.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    try {
        return run(arguments);
    } catch (const UsageError &error) {
        std::cerr << "velloquin2d-cli: " << error.reason << '\n' << USAGE << '\n';
        return EXIT_USAGE;
    } catch (const LoadError &error) {
        std::cerr << "velloquin2d-cli: " << error.reason << '\n';
        return EXIT_LOAD_FAILED;
    } catch (const WriteError &error) {
        std::cerr << "velloquin2d-cli: " << error.reason << '\n';
        return EXIT_WRITE_FAILED;
    }
}
