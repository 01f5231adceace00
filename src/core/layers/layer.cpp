/*
 * Writes a layer as a JSON record and reads it back. Writing copies the fields as they are, while
 * reading checks the type of each member and fills in a default for a missing one. The revision
 * count stays out of the record, so a layer read back starts at zero.
 */
#include "core/layers/layer_json.h"

#include "core/constants.h"
#include "core/layers/image_functions.h"
#include "core/layers/project_error.h"

#include <algorithm>

namespace vq {

namespace {

QString json_text(const nlohmann::json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return {};
    return QString::fromStdString(found->get<std::string>());
}

bool json_bool(const nlohmann::json &object, const char *key, bool fallback)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_boolean())
        return fallback;
    return found->get<bool>();
}

double json_unit(const nlohmann::json &object, const char *key, double fallback)
{
    const auto found = object.find(key);
    // Null counts as absent: the JSON library writes NaN and infinity as null, so such a value
    // reads back as the fallback.
    if (found == object.end() || found->is_null())
        return fallback;
    if (!found->is_number())
        throw ProjectError(QStringLiteral("layer %1 is not a number").arg(QLatin1String(key)));
    // A number out of range is pulled in, not refused: 1.7 loads as 1.0.
    return clamp(found->get<double>(), 0.0, 1.0);
}

template <std::size_t N>
QString member_or(const QString &value, const std::array<std::string_view, N> &names,
                  std::string_view fallback)
{
    // The match is exact, case included.
    const bool known = std::any_of(names.begin(), names.end(),
                                   [&](std::string_view name) { return qs(name) == value; });
    return known ? value : qs(fallback);
}

} // namespace

nlohmann::ordered_json layer_to_json(const Layer &layer)
{
    // The ordered type keeps members in the order they are added, so these lines set their order
    // in the output.
    nlohmann::ordered_json object;
    object["id"] = layer.id.toStdString();
    object["name"] = layer.name.toStdString();
    object["visible"] = layer.visible;
    object["opacity"] = layer.opacity;
    object["locked"] = layer.locked;
    object["reference"] = layer.reference;
    object["blendMode"] = layer.blend_mode.toStdString();
    object["filterName"] = layer.filter_name.toStdString();
    object["filterStrength"] = layer.filter_strength;
    object["filterColor"] = layer.filter_color.toStdString();
    return object;
}

Layer layer_from_json(const nlohmann::json &object)
{
    if (!object.is_object())
        throw ProjectError(QStringLiteral("a layer is not an object"));
    Layer layer;
    layer.id = json_text(object, "id");
    // Pixels are stored by frame and id, so two layers with an empty id would share their
    // drawings.
    if (layer.id.isEmpty())
        layer.id = new_id(QStringLiteral("layer_"));
    layer.name = json_text(object, "name");
    if (layer.name.isEmpty())
        layer.name = QStringLiteral("Drawing");
    layer.visible = json_bool(object, "visible", true);
    layer.opacity = json_unit(object, "opacity", 1.0);
    layer.locked = json_bool(object, "locked", false);
    layer.reference = json_bool(object, "reference", false);
    // An unknown name takes the first entry of its table, so reordering a table changes what such
    // records load as.
    layer.blend_mode = member_or(json_text(object, "blendMode"), BLEND_MODES, BLEND_MODES[0]);
    layer.filter_name = member_or(json_text(object, "filterName"), LAYER_FILTERS, LAYER_FILTERS[0]);
    layer.filter_strength = json_unit(object, "filterStrength", 0.5);
    // Colours are normalised on the way in: "#abc" loads as "#AABBCC".
    layer.filter_color = _valid_color(json_text(object, "filterColor"), QStringLiteral("#F3B43F"));
    return layer;
}

} // namespace vq
