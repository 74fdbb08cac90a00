/*
 * Converts the release records to and from JSON text and holds two helpers for version texts.
 * Decoding has two layers: Parse turns the library's exceptions into a Result, then ReadObject
 * hands each known member to the reader of its Field, which writes straight into the record. The
 * first reader that fails ends the decoding, and the partly filled record is dropped. Encoding
 * uses ordered_json, whose members keep their order of insertion, so the order of the assignments
 * is the order in the text.
 */
#include "core/pkg/updater/records.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <nlohmann/json.hpp>

#include "pkg/base/quote.h"

namespace pos::updater {

namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

bool EqualFold(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many bytes from `b` as `a` has. The
  // casts are needed since std::tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

Error TypeError(std::string_view key, const json& v, std::string_view want) {
  return Error(
      fmt::format("json: cannot unmarshal {} into field {} of type {}", v.type_name(), key, want));
}

// Reads one text value; null leaves the field as it is.
pos::Status ReadText(std::string_view key, const json& v, std::string& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return Fail(TypeError(key, v, "string"));
  out = v.get<std::string>();
  return {};
}

// Reads one 64-bit integer; null leaves the field as it is.
pos::Status ReadInt(std::string_view key, const json& v, int64_t& out) {
  if (v.is_null()) return {};
  if (!v.is_number_integer()) return Fail(TypeError(key, v, "int64"));
  // The library keeps non-negative integers as unsigned. 9223372036854775808 is one above
  // INT64_MAX and would turn negative in the conversion below, so it is refused here. Fractions
  // such as 1.5 were already refused above.
  if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
    return Fail(TypeError(key, v, "int64"));
  }
  out = v.get<int64_t>();
  return {};
}

// A key with the function that stores its value. The readers capture references into the record
// being filled, so a Field must not outlive that record.
struct Field {
  std::string_view key;
  std::function<pos::Status(const json&)> read;
};

// Fills the fields from a JSON object, matching keys without regard to letter case.
pos::Status ReadObject(const json& obj, std::string_view what, const std::vector<Field>& fields) {
  if (obj.is_null()) return {};
  if (!obj.is_object())
    return Fail(Error(fmt::format("json: cannot unmarshal {} into {}", obj.type_name(), what)));
  // Members come sorted by key, not in the order of the text. With both "NAME" and "name" present,
  // both are read into the same field and "name" wins, as capitals sort first. A key without a
  // matching field is passed over.
  for (const auto& [k, v] : obj.items()) {
    for (const auto& f : fields) {
      if (!EqualFold(k, f.key)) continue;
      if (auto st = f.read(v); !st) return st;
      break;
    }
  }
  return {};
}

Result<json> Parse(std::string_view body) {
  try {
    return json::parse(body.begin(), body.end());
  } catch (const json::exception& e) {
    return Fail(Error(e.what()));
  }
}

ordered_json DistJson(const DistStatus& d) {
  ordered_json j = ordered_json::object();
  if (!d.version.empty()) j["version"] = d.version;
  if (!d.url.empty()) j["url"] = d.url;
  if (!d.sha256.empty()) j["sha256"] = d.sha256;
  if (!d.releaseDate.empty()) j["releaseDate"] = d.releaseDate;
  // Zero stands for not recorded, so it is left out like an empty text; a negative count is left
  // out too.
  if (d.entries > 0) j["entries"] = d.entries;
  if (!d.manifest.empty()) j["manifest"] = d.manifest;
  return j;
}

pos::Status ReadDist(const json& v, DistStatus& d) {
  // Makes a reader bound to one text field of `d`. The readers are used up within this call, while
  // `d` is alive.
  auto text = [](std::string& out) {
    return [&out](const json& x) { return ReadText("", x, out); };
  };
  return ReadObject(v, "distStatus",
                    {{"version", text(d.version)},
                     {"url", text(d.url)},
                     {"sha256", text(d.sha256)},
                     {"releaseDate", text(d.releaseDate)},
                     {"entries", [&d](const json& x) { return ReadInt("entries", x, d.entries); }},
                     {"manifest", text(d.manifest)}});
}

}  // namespace

// The body `null` is accepted and gives a record with default values, because ReadObject takes
// null as nothing to read.
Result<Status> DecodeStatus(std::string_view body) {
  auto doc = Parse(body);
  if (!doc) return Fail(doc.error());
  Status s;
  std::vector<Field> fields;
  auto text = [&fields](std::string_view key, std::string& out) {
    // `key` is a view that is kept in the reader; it stays valid because the calls below pass
    // string literals.
    fields.push_back({key, [key, &out](const json& v) { return ReadText(key, v, out); }});
  };
  text("name", s.Name);
  text("version", s.Version);
  text("url", s.URL);
  fields.push_back({"size", [&s](const json& v) { return ReadInt("size", v, s.Size); }});
  text("releaseDate", s.ReleaseDate);
  text("sha256", s.SHA256);
  text("commandLine", s.CommandLine);
  text("serverFileName", s.ServerFileName);
  text("flags", s.Flags);
  text("registryKey", s.RegistryKey);
  // Unlike the text fields, null clears the list here. An empty array gives a list without
  // elements, which is not the same as none.
  fields.push_back({"descriptions", [&s](const json& v) -> pos::Status {
                      if (v.is_null()) {
                        s.Descriptions.reset();
                        return {};
                      }
                      if (!v.is_array()) return Fail(TypeError("descriptions", v, "[]string"));
                      std::vector<std::string> list;
                      for (const auto& e : v) {
                        // A fresh text for each element: ReadText leaves it alone on null, so
                        // ["a", null] gives "a" and an empty text.
                        std::string t;
                        if (auto st = ReadText("descriptions", e, t); !st) return st;
                        list.push_back(std::move(t));
                      }
                      s.Descriptions = std::move(list);
                      return {};
                    }});
  text("posPageUrl", s.PosPageUrl);
  text("posPageSha256", s.PosPageSha256);
  text("minVersion", s.MinVersion);
  if (auto st = ReadObject(*doc, "Status", fields); !st) return Fail(st.error());
  return s;
}

// An absent list prints as []string(nil) and an empty one as []string{}, so the log tells them
// apart.
std::string DescribeStatus(const Status& s) {
  std::string desc = "none";
  if (s.Descriptions) {
    desc = "[]string{";
    for (size_t i = 0; i < s.Descriptions->size(); ++i) {
      if (i) desc += ", ";
      desc += Quote((*s.Descriptions)[i]);
    }
    desc += "}";
  } else {
    desc = "[]string(nil)";
  }
  return fmt::format(
      "updater.Status{{Name:{}, Version:{}, URL:{}, Size:{}, ReleaseDate:{}, SHA256:{}, "
      "CommandLine:{}, ServerFileName:{}, Flags:{}, RegistryKey:{}, Descriptions:{}, "
      "PosPageUrl:{}, PosPageSha256:{}, MinVersion:{}, Distribution:{}, ProxyVersion:{}, "
      "PosVersion:{}, PosPageVersion:{}}}",
      Quote(s.Name), Quote(s.Version), Quote(s.URL), s.Size, Quote(s.ReleaseDate), Quote(s.SHA256),
      Quote(s.CommandLine), Quote(s.ServerFileName), Quote(s.Flags), Quote(s.RegistryKey), desc,
      Quote(s.PosPageUrl), Quote(s.PosPageSha256), Quote(s.MinVersion), Quote(s.Distribution),
      Quote(s.ProxyVersion), Quote(s.PosVersion), Quote(s.PosPageVersion));
}

std::string EncodeUpdateResp(const UpdateResp& r) {
  ordered_json j = ordered_json::object();
  j["level"] = r.level;
  j["release_date"] = r.release_date;
  // Both branches are spelled as ordered_json to give the conditional one type. An empty list is
  // written as [], not as null.
  j["descriptions"] = r.descriptions ? ordered_json(*r.descriptions) : ordered_json(nullptr);
  j["version"] = r.version;
  // dump() throws on text that is not valid UTF-8, so the fields must hold valid UTF-8.
  return j.dump();
}

std::string EncodeResourceStatus(const ResourceStatus& s) {
  ordered_json j = ordered_json::object();
  j["ready"] = DistJson(s.ready);
  j["now"] = DistJson(s.now);
  // The version alone decides whether "back" is written, while "ready" and "now" appear even when
  // empty, as {}.
  if (!s.back.version.empty()) j["back"] = DistJson(s.back);
  return j.dump();
}

Result<ResourceStatus> DecodeResourceStatus(std::string_view body) {
  auto doc = Parse(body);
  if (!doc) return Fail(doc.error());
  // Keys missing from the body leave their bundle at its defaults, which undoes the leaving out
  // done by the encoder.
  ResourceStatus s;
  auto st = ReadObject(*doc, "resourceStatus",
                       {{"ready", [&s](const json& v) { return ReadDist(v, s.ready); }},
                        {"now", [&s](const json& v) { return ReadDist(v, s.now); }},
                        {"back", [&s](const json& v) { return ReadDist(v, s.back); }}});
  if (!st) return Fail(st.error());
  return s;
}

// Bytes compare as unsigned values and numbers are not understood: "5.3.10" is less than "5.3.9",
// because '1' comes before '9'.
bool VersionGreater(std::string_view a, std::string_view b) { return a.compare(b) > 0; }

std::optional<std::array<std::string, 4>> SplitReleaseVersion(std::string_view version) {
  std::array<std::string, 4> out;
  size_t start = 0;
  for (size_t i = 0; i < 4; ++i) {
    size_t dot = version.find('.', start);
    if (dot == std::string_view::npos) {
      // A missing dot is fine only for the fourth field. "5.3.2" runs out of dots at i = 2 and
      // gives none.
      if (i < 3) return std::nullopt;
      out[i] = std::string(version.substr(start));
      break;
    }
    // With a fifth field the fourth ends at its dot: "5.3.1.10.77" gives "10" and drops "77".
    // Fields are not checked for digits and may be empty.
    out[i] = std::string(version.substr(start, dot - start));
    // After a trailing dot `start` equals the length, which find and substr both accept; "5.3.1."
    // thus ends with an empty fourth field.
    start = dot + 1;
  }
  return out;
}

}  // namespace pos::updater
