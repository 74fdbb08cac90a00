// A small read-only cursor over an XML document, in the manner the updater's readers walk their
// files: find a child by name among the siblings after the current one, go into an element and
// out again, rewind to before the first child, read attributes and text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace pugi {
class xml_document;
class xml_node;
}  // namespace pugi

namespace brelvo {

// Copies share the parsed document but keep their own position, so each thread (or each lookup)
// can walk with its own copy while nobody changes the document.
class CXmlCursor {
 public:
  // An empty document: every Find fails.
  CXmlCursor();
  ~CXmlCursor();
  CXmlCursor(const CXmlCursor&);
  CXmlCursor& operator=(const CXmlCursor&);

  // Parses UTF-8 text and puts the cursor at the top level, before the first element. False when
  // the text is no well-formed XML; what could be read stays readable.
  bool SetDoc(std::string_view text);

  // Forgets the document.
  void Clear();

  // Moves to the next element after the current one among the current level's elements whose
  // name equals `name` (case-sensitive); any element when `name` is empty. Before the first
  // Find after SetDoc, IntoElem or ResetMainPos, the search starts at the first element.
  // False (position unchanged) when there is none.
  bool FindElem(std::string_view name = {});

  // Makes the current element's children the level to search, positioned before the first one.
  // False when there is no current element.
  bool IntoElem();

  // Goes back to the parent level, with the element that was entered as the current one. False at
  // the top level.
  bool OutOfElem();

  // Positions before the first element of the current level.
  void ResetMainPos();

  // The current element's name, attribute value (empty when absent) and text content (the text
  // and CDATA directly inside it, entities decoded; empty without a current element).
  std::string GetTagName() const;
  std::string GetAttrib(std::string_view name) const;
  std::string GetData() const;

 private:
  struct State;
  std::shared_ptr<const pugi::xml_document> doc_;
  std::unique_ptr<State> pos_;
};

}  // namespace brelvo
