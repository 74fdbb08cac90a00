// The updater's texts: language packs "lng/<name>.xml" beside the updater, with the built-in
// English texts for every id a pack doesn't give.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "updater/core/xml_cursor.h"

namespace brelvo {

// Shows the refusal of an outdated pack; the user interface provides it.
class LanguageMessageBox {
 public:
  virtual ~LanguageMessageBox() = default;
  // An error message with an OK button, modal on the calling thread.
  virtual void ShowError(const std::string& text) = 0;
};

// The language singleton. Loading and Reset run on the main thread while nothing asks for texts;
// GetText may then be called from any thread at the same time (each lookup walks its own copy
// of the position).
class CLanguage {
 public:
  // The name when no pack is loaded for a language.
  static constexpr std::string_view kDefaultName = "English (default)";

  static CLanguage& GetInstance();

  // The pack's text for the id with each "\n" pair turned into a line break; the built-in
  // English text when no pack is loaded or its text is missing or empty; empty for an unknown id.
  std::string GetText(int id) const;

  // Loads the pack that the language table assigns to the Windows language id (message on); true
  // when the table has the id, whatever the load gives. Without an entry: the name becomes
  // "English (default)", the translator the built-in texts' one, false.
  bool LoadForLanguageId(std::uint16_t language_id);

  // Loads one pack file (its name found ignoring letter case). True when it exists, reads as a
  // pack and its VERSION is not lower than "2.0.0.0". A lower version is refused with a message
  // shown when `show_message` is set, except in the run modes "hidden" and "verysilent"; the
  // name then becomes "english". `name` serves when the pack gives no LANGUAGE.
  bool LoadFile(const std::string& path, const std::string& name, bool show_message);

  // Forgets the pack: name, version, translator and document.
  void Reset();

  // The pack's LANGUAGE (or the name above), VERSION and TRANSLATOR.
  std::string GetName() const { return name_; }
  std::string GetVersion() const { return version_; }
  std::string GetTranslator() const { return translator_; }
  bool IsDocumentLoaded() const { return loaded_; }

  // "%updaterroot%lng/<file name>.xml" for a file name of the language table.
  static std::string PackPath(std::string_view file_name);

  // The Windows language id of the user's locale (LC_ALL, LC_MESSAGES, LANG), such as 3084 for
  // fr_CA; 1033 (English, United States) for "C", "POSIX" and locales without an id.
  static std::uint16_t SystemLanguageId();

  // The key of the id ("IDS_GENERAL_OK"), empty for an id without one.
  static std::string GetKeyName(int id);

  // The message box of refused packs (not owned; null shows nothing).
  void SetMessageBox(LanguageMessageBox* box) { message_box_ = box; }

  CLanguage(const CLanguage&) = delete;
  CLanguage& operator=(const CLanguage&) = delete;

 private:
  struct Entry {
    std::string file_name;
    std::vector<std::uint16_t> ids;
  };

  CLanguage();
  void BuildLanguageTable();
  bool ReadDocument();
  std::string LookUpText(int id) const;

  std::vector<Entry> table_;
  std::string name_;
  std::string translator_;
  std::string version_;
  CXmlCursor document_;  // inside DATA after a successful read
  bool loaded_ = false;
  LanguageMessageBox* message_box_ = nullptr;
};

}  // namespace brelvo
