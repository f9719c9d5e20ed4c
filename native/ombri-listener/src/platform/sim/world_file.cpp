/*
 * Parses JSON world files for the simulated audio and calendar layers into specs. Every object is
 * read through Fields, which rejects unknown keys and wrong types by throwing BadWorld with a
 * dotted location such as world.devices[2].uid. The two *_from_json functions catch it and return
 * its text as an error. Relative WAV paths resolve against the world file's directory, and
 * calendar event times are minutes relative to a current time passed in.
 */
#include "platform/sim/world_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <set>

#include "base/path_status.hpp"
#include "base/unique_fd.hpp"

namespace ombri::sim {

namespace {

using eventkit::Event;

// Carries the error text out of any depth of parsing; it is caught only in audio_world_from_json
// and calendar_world_from_json.
struct BadWorld {
  std::string text;
};

// Joins location and message, e.g. "world.devices[0].uid: every device needs a uid".
[[noreturn]] void bad(const std::string& where, const std::string& what) { throw BadWorld{where + ": " + what}; }

// Reads one JSON object and refuses keys it does not know, so a typo in a
// world file is an error rather than a silently different world.
class Fields {
 public:
  // Every key present must be known, even one whose value would never be read; absent keys are
  // allowed and fall back to defaults.
  Fields(const Json& object, std::string where, std::set<std::string> known)
      : object_(object), where_(std::move(where)) {
    if (!object.is_object()) bad(where_, "expected an object");
    for (const auto& [key, value] : object.items())
      if (!known.count(key)) bad(where_, fmt::format("unknown key \"{}\"", key));
  }

  const std::string& where() const { return where_; }
  // Points into the object given to the constructor, so it is valid only while that Json lives;
  // null when the key is absent.
  const Json* find(const char* key) const {
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }
  // Builds a key's location, e.g. "world.tap" and "rate" give "world.tap.rate".
  std::string at(const char* key) const { return where_ + "." + key; }

  std::optional<std::string> text(const char* key) const {
    const Json* value = find(key);
    // An absent key and a JSON null both read as no value.
    if (!value || value->is_null()) return std::nullopt;
    if (!value->is_string()) bad(at(key), "expected a string or null");
    return value->get<std::string>();
  }
  double number(const char* key, double fallback) const {
    const Json* value = find(key);
    // Only an absent key takes the fallback; a null value fails in number_value, being neither a
    // number nor a string.
    return value ? number_value(*value, at(key)) : fallback;
  }
  bool flag(const char* key, bool fallback) const {
    const Json* value = find(key);
    if (!value) return fallback;
    // Unlike text, a null flag is an error, not the fallback.
    if (!value->is_boolean()) bad(at(key), "expected true or false");
    return value->get<bool>();
  }

  // A number, or "nan", "inf", "-inf" for what JSON cannot write.
  static double number_value(const Json& value, const std::string& where) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
      const auto text = value.get<std::string>();
      if (text == "nan") return std::numeric_limits<double>::quiet_NaN();
      if (text == "inf") return std::numeric_limits<double>::infinity();
      if (text == "-inf") return -std::numeric_limits<double>::infinity();
    }
    // Also reached for any string other than the three spellings.
    bad(where, "expected a number, \"nan\", \"inf\" or \"-inf\"");
  }

 private:
  const Json& object_;
  std::string where_;
};

template <class T>
T choice(const std::string& where, const std::string& text, std::initializer_list<std::pair<const char*, T>> options) {
  // Names are collected only while no option has matched, so on failure the error lists them all,
  // e.g. "f16" is not one of f32, f64, i16, i32, u16, i24.
  std::string names;
  for (const auto& [name, value] : options) {
    if (text == name) return value;
    names += names.empty() ? name : std::string(", ") + name;
  }
  bad(where, fmt::format("\"{}\" is not one of {}", text, names));
}

std::uint32_t whole(double value, const std::string& where, double min, double max) {
  // The negated range test also rejects NaN, and infinity falls outside the range. Comparing with
  // floor rejects fractions, so 2.5 fails while 2.0 gives 2.
  if (!(value >= min && value <= max) || value != std::floor(value))
    bad(where, fmt::format("expected a whole number from {} to {}", min, max));
  return static_cast<std::uint32_t>(value);
}

AudioStreamBasicDescription stream_format(const Json& json, const std::string& where) {
  Fields f(json, where, {"rate", "channels", "sample"});
  // The rate defaults to 48000 and is passed to pcm_format as read, with no range check.
  const double rate = f.number("rate", 48000.0);
  const std::uint32_t channels = whole(f.number("channels", 1.0), f.at("channels"), 1, 64);
  // The sample kind defaults to f32; "i24" maps to PcmKind::Other.
  const auto kind = choice<platform::PcmKind>(f.at("sample"), f.text("sample").value_or("f32"),
                                              {{"f32", platform::PcmKind::F32},
                                               {"f64", platform::PcmKind::F64},
                                               {"i16", platform::PcmKind::I16},
                                               {"i32", platform::PcmKind::I32},
                                               {"u16", platform::PcmKind::U16},
                                               {"i24", platform::PcmKind::Other}});
  return platform::pcm_format(rate, channels, kind);
}

std::optional<AudioStreamBasicDescription> optional_format(const Fields& f, const char* key) {
  const Json* value = f.find(key);
  // Absent or null means the device has no format for that direction.
  if (!value || value->is_null()) return std::nullopt;
  return stream_format(*value, f.at(key));
}

Signal signal(const Json* json, const std::string& where, const std::string& base_dir) {
  // A missing signal is silence; an explicit null fails in Fields, since it is not an object.
  if (!json) return Silence{};
  Fields f(*json, where, {"kind", "frequency", "amplitude", "values", "loop", "path"});
  // A missing kind becomes the empty string and so reaches the error at the end.
  const std::string kind = f.text("kind").value_or("");
  if (kind == "silence") return Silence{};
  if (kind == "tone") return Tone{f.number("frequency", 440.0), f.number("amplitude", 0.25)};
  if (kind == "samples") {
    const Json* values = f.find("values");
    if (!values || !values->is_array()) bad(f.at("values"), "expected an array");
    Samples samples{{}, f.flag("loop", false)};
    // Each value may also be "nan", "inf" or "-inf"; all are narrowed to float.
    for (const Json& value : *values)
      samples.values.push_back(static_cast<float>(Fields::number_value(value, f.at("values"))));
    return samples;
  }
  if (kind == "wav") {
    std::string path = f.text("path").value_or("");
    if (path.empty()) bad(f.at("path"), "expected the path of a WAV file");
    // A relative path is taken from the world file's directory: "a.wav" in /w/world.json becomes
    // /w/a.wav.
    if (path.front() != '/') path = base_dir + "/" + path;
    auto loaded = wav_signal(path, f.flag("loop", false));
    if (!loaded) bad(f.at("path"), loaded.error());
    return std::move(*loaded);
  }
  bad(f.at("kind"), "expected \"silence\", \"tone\", \"samples\" or \"wav\"");
}

std::uint32_t transport(const std::string& code, const std::string& where) {
  if (code.empty() || code.size() > 4) bad(where, "expected a code of one to four characters, such as \"bltn\"");
  std::uint32_t value = 0;
  // Packs the characters big-endian into four bytes, padding with spaces, so "usb" is stored as
  // the bytes 'u', 's', 'b', ' '.
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | std::uint8_t(i < code.size() ? code[i] : ' ');
  return value;
}

DeviceSpec device(const Json& json, const std::string& where, const std::string& base_dir) {
  Fields f(json, where,
           {"uid", "name", "transport", "input", "output", "bufferFrames", "alive", "runningSomewhere", "signal"});
  DeviceSpec spec;
  spec.uid = f.text("uid").value_or("");
  if (spec.uid.empty()) bad(f.at("uid"), "every device needs a uid");
  const Json* name = f.find("name");
  // Only an absent name falls back to the uid; a name given as null is passed on as text's empty
  // optional.
  spec.name = name ? f.text("name") : hal::StringRef(spec.uid);
  spec.transport = transport(f.text("transport").value_or("bltn"), f.at("transport"));
  spec.input = optional_format(f, "input");
  spec.output = optional_format(f, "output");
  // Buffer sizes must be whole numbers from 1 to 4096, with 512 as the default.
  spec.buffer_frames = whole(f.number("bufferFrames", 512.0), f.at("bufferFrames"), 1, 4096);
  spec.alive = f.flag("alive", true);
  spec.running_somewhere = f.flag("runningSomewhere", false);
  spec.signal = signal(f.find("signal"), f.at("signal"), base_dir);
  return spec;
}

// A FIFO would hold the first request up for ever and a device may never
// end, so only a regular file is opened; not blocking, in case one takes
// its place meanwhile.
Result<Json> read_json_file(const std::string& path) {
  const auto status = path_status(path);
  // When the status cannot be read, the open decides.
  if (status && *status && !S_ISREG((*status)->st_mode)) return ErrorText{"not a regular file"};
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return ErrorText{"cannot be read"};
  std::string text;
  char buffer[65536];
  for (;;) {
    // Reads to end of file in 64 KiB chunks; any failed read fails the whole file.
    const auto got = read_some(fd.get(), buffer, sizeof buffer);
    if (!got) return ErrorText{"cannot be read"};
    if (*got == 0) break;
    text.append(buffer, *got);
  }
  // Parsed without exceptions, so malformed JSON comes back as a discarded value instead of
  // throwing.
  Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return ErrorText{"not valid JSON"};
  return json;
}

std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  // A path without a slash gives ".". "/world.json" gives an empty directory, which still yields
  // "/a.wav" once joined with "/".
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// ---- calendar ----

eventkit::EKParticipantStatus participant_status(const Fields& f) {
  using namespace eventkit;
  // A missing status reads as unknown; statuses match only their exact spelling.
  return choice<EKParticipantStatus>(f.at("status"), f.text("status").value_or("unknown"),
                                     {{"unknown", EKParticipantStatusUnknown},
                                      {"pending", EKParticipantStatusPending},
                                      {"accepted", EKParticipantStatusAccepted},
                                      {"declined", EKParticipantStatusDeclined},
                                      {"tentative", EKParticipantStatusTentative},
                                      {"delegated", EKParticipantStatusDelegated},
                                      {"completed", EKParticipantStatusCompleted},
                                      {"inProcess", EKParticipantStatusInProcess}});
}

eventkit::Participant participant(const Json& json, const std::string& where) {
  Fields f(json, where, {"name", "status"});
  // The name may be absent or null; the status follows participant_status.
  return {f.text("name"), participant_status(f)};
}

eventkit::Calendar calendar(const Json& json, const std::string& where) {
  Fields f(json, where, {"title", "color"});
  // A missing title becomes the empty string, and the colour starts unset.
  eventkit::Calendar result{f.text("title").value_or(""), std::nullopt};
  if (const Json* color = f.find("color"); color && !color->is_null()) {
    // An array gives the components; {"components": null} a colour without them.
    eventkit::Color value;
    // An array supplies the components, each of which may also be "nan", "inf" or "-inf".
    if (color->is_array()) {
      value.components.emplace();
      for (const Json& c : *color) value.components->push_back(Fields::number_value(c, f.at("color")));
    } else {
      // The object form accepts only a components key, and only as absent or null, giving a colour
      // whose components stay unset.
      Fields colour_fields(*color, f.at("color"), {"components"});
      if (const Json* c = colour_fields.find("components"); c && !c->is_null())
        bad(f.at("color"), "give components as an array");
    }
    result.cg_color = std::move(value);
  }
  return result;
}

Event event(const Json& json, const std::string& where, double now) {
  Fields f(json, where,
           {"id", "title", "startsInMinutes", "endsInMinutes", "allDay", "location", "notes", "url", "organizer",
            "attendees", "calendar"});
  Event e;
  e.event_identifier = f.text("id");
  e.title = f.text("title");
  const double starts = f.number("startsInMinutes", 0.0);
  // Times are seconds since the epoch. With now = 1000 and startsInMinutes = 15, the start is
  // 1900; with no endsInMinutes the end defaults to 45 minutes, giving 3700.
  e.start_date = {now + starts * 60.0};
  e.end_date = {now + f.number("endsInMinutes", starts + 30.0) * 60.0};
  e.is_all_day = f.flag("allDay", false);
  e.location = f.text("location");
  e.notes = f.text("notes");
  // A url given as null leaves it unset; a url that is not a string fails in text.
  if (const Json* url = f.find("url"); url && !url->is_null()) e.url = eventkit::Url{f.text("url")};
  if (const Json* organizer = f.find("organizer"); organizer && !organizer->is_null())
    e.organizer = participant(*organizer, f.at("organizer"));
  if (const Json* attendees = f.find("attendees"); attendees && !attendees->is_null()) {
    if (!attendees->is_array()) bad(f.at("attendees"), "expected an array or null");
    e.attendees.emplace();
    for (const Json& a : *attendees) e.attendees->push_back(participant(a, f.at("attendees")));
  }
  if (const Json* cal = f.find("calendar"); cal && !cal->is_null()) e.calendar = calendar(*cal, f.at("calendar"));
  return e;
}

}  // namespace

Result<AudioWorldSpec> audio_world_from_json(const Json& world, const std::string& base_dir) {
  try {
    // Without a devices list the spec has no devices, and the default uids are then read without
    // being checked against any device.
    Fields f(world, "world", {"devices", "defaultInput", "defaultOutput", "tap"});
    AudioWorldSpec spec;
    if (const Json* devices = f.find("devices")) {
      if (!devices->is_array()) bad(f.at("devices"), "expected an array");
      std::set<std::string> uids;
      for (std::size_t i = 0; i < devices->size(); ++i) {
        spec.devices.push_back(device((*devices)[i], fmt::format("{}[{}]", f.at("devices"), i), base_dir));
        // A duplicate uid fails at its second occurrence; the error names the list, not the
        // element.
        if (!uids.insert(spec.devices.back().uid).second)
          bad(f.at("devices"), "uid \"" + spec.devices.back().uid + "\" is used twice");
      }
      // Checked only after every device is read, so a default may name any device in the list.
      for (const char* key : {"defaultInput", "defaultOutput"}) {
        const auto uid = f.text(key);
        if (uid && !uids.count(*uid)) bad(f.at(key), "no device has the uid \"" + *uid + "\"");
      }
    }
    spec.default_input = f.text("defaultInput");
    spec.default_output = f.text("defaultOutput");
    // An absent tap leaves spec.tap as constructed; a tap given as null fails in Fields.
    if (const Json* tap = f.find("tap")) {
      Fields t(*tap, f.at("tap"), {"rate", "channels", "sample", "bufferFrames", "signal"});
      // The format keys are copied into an object of their own so that stream_format, with its own
      // known keys, can parse them. Its errors still carry the tap's location, e.g.
      // world.tap.rate.
      Json format = Json::object();
      for (const char* key : {"rate", "channels", "sample"})
        if (const Json* value = t.find(key)) format[key] = *value;
      spec.tap.format = stream_format(format, t.where());
      spec.tap.buffer_frames = whole(t.number("bufferFrames", 512.0), t.at("bufferFrames"), 1, 4096);
      spec.tap.signal = signal(t.find("signal"), t.at("signal"), base_dir);
    }
    return spec;
  } catch (const BadWorld& failure) {
    return ErrorText{failure.text};
  }
}

Result<AudioWorldSpec> load_audio_world_file(const std::string& path) {
  auto json = read_json_file(path);
  if (!json) return ErrorText{json.error()};
  // Relative WAV paths in the world resolve against this file's own directory.
  return audio_world_from_json(*json, directory_of(path));
}

Result<CalendarWorldSpec> calendar_world_from_json(const Json& world, double now) {
  using namespace eventkit;
  try {
    Fields f(world, "calendar", {"authorization", "answer", "raise", "events"});
    CalendarWorldSpec spec;
    // Authorization defaults to notDetermined when absent or null.
    spec.authorization =
        choice<EKAuthorizationStatus>(f.at("authorization"), f.text("authorization").value_or("notDetermined"),
                                      {{"notDetermined", EKAuthorizationStatusNotDetermined},
                                       {"restricted", EKAuthorizationStatusRestricted},
                                       {"denied", EKAuthorizationStatusDenied},
                                       {"fullAccess", EKAuthorizationStatusFullAccess},
                                       {"writeOnly", EKAuthorizationStatusWriteOnly}});
    // Without an answer object, spec.answer keeps its defaults.
    if (const Json* answer = f.find("answer")) {
      Fields a(*answer, f.at("answer"), {"decision", "delaySeconds", "error"});
      // The decision defaults to grant.
      spec.answer.decision = choice<AccessAnswer::Decision>(a.at("decision"), a.text("decision").value_or("grant"),
                                                            {{"grant", AccessAnswer::Decision::Grant},
                                                             {"deny", AccessAnswer::Decision::Deny},
                                                             {"never", AccessAnswer::Decision::Never}});
      const double delay = a.number("delaySeconds", 0.0);
      // The negated test also rejects NaN. A delay of 1.5 seconds becomes 1500 ms after rounding.
      if (!(delay >= 0.0 && delay <= 86400.0)) bad(a.at("delaySeconds"), "expected seconds from 0 to 86400");
      spec.answer.delay = std::chrono::milliseconds(std::llround(delay * 1000.0));
      spec.answer.error = a.text("error");
    }
    // raise defaults to none.
    spec.raise = choice<QueryRaise>(
        f.at("raise"), f.text("raise").value_or("none"),
        {{"none", QueryRaise::None}, {"predicate", QueryRaise::Predicate}, {"query", QueryRaise::Query}});
    if (const Json* events = f.find("events")) {
      if (!events->is_array()) bad(f.at("events"), "expected an array");
      // Each event's errors carry its index, e.g. calendar.events[3].title.
      for (std::size_t i = 0; i < events->size(); ++i)
        spec.events.push_back(event((*events)[i], fmt::format("{}[{}]", f.at("events"), i), now));
    }
    return spec;
  } catch (const BadWorld& failure) {
    return ErrorText{failure.text};
  }
}

Result<CalendarWorldSpec> load_calendar_world_file(const std::string& path) {
  auto json = read_json_file(path);
  if (!json) return ErrorText{json.error()};
  // Wall-clock seconds as a double, so event offsets count from the moment the file is loaded.
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  return calendar_world_from_json(*json, now);
}

}  // namespace ombri::sim
