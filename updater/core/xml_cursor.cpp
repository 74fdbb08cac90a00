/*
 * Walks a parsed pugixml tree with two node handles: the level being searched and the current
 * element on it. SetDoc starts both, FindElem moves the second one forward, IntoElem and OutOfElem
 * change the level, and the getters read the current element. The handles point into the tree that
 * doc_ keeps alive, so whoever replaces the document must replace the position with it.
 */
#include "updater/core/xml_cursor.h"

#include <pugixml.hpp>

namespace brelvo {

struct CXmlCursor::State {
  pugi::xml_node parent;  // the level searched: the document or an entered element
  pugi::xml_node main;    // the current element, null before the first Find
};

CXmlCursor::CXmlCursor() : pos_(std::make_unique<State>()) {}
CXmlCursor::~CXmlCursor() = default;
CXmlCursor::CXmlCursor(const CXmlCursor& other)
    : doc_(other.doc_), pos_(std::make_unique<State>(*other.pos_)) {}
CXmlCursor& CXmlCursor::operator=(const CXmlCursor& other) {
  if (this != &other) {
    doc_ = other.doc_;
    *pos_ = *other.pos_;
  }
  return *this;
}

bool CXmlCursor::SetDoc(std::string_view text) {
  auto doc = std::make_shared<pugi::xml_document>();
  pugi::xml_parse_result result =
      doc->load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  doc_ = doc;
  // Set even when parsing failed, so that the part that could be read can still be walked.
  pos_->parent = *doc;
  pos_->main = pugi::xml_node();
  return static_cast<bool>(result);
}

void CXmlCursor::Clear() {
  doc_.reset();
  *pos_ = State{};
}

bool CXmlCursor::FindElem(std::string_view name) {
  if (!doc_ || !pos_->parent) return false;
  // Siblings before the current element are not looked at again: in B, A, C with A current, a
  // search for B fails until ResetMainPos.
  pugi::xml_node n = pos_->main ? pos_->main.next_sibling() : pos_->parent.first_child();
  for (; n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element) continue;
    if (name.empty() || name == n.name()) {
      pos_->main = n;
      return true;
    }
  }
  return false;
}

bool CXmlCursor::IntoElem() {
  if (!pos_->main) return false;
  pos_->parent = pos_->main;
  pos_->main = pugi::xml_node();
  return true;
}

bool CXmlCursor::OutOfElem() {
  // At the top level the parent handle is the document node, which is no element, so there is
  // nothing to leave.
  if (!pos_->parent || pos_->parent.type() != pugi::node_element) return false;
  pos_->main = pos_->parent;
  pos_->parent = pos_->parent.parent();
  return true;
}

void CXmlCursor::ResetMainPos() { pos_->main = pugi::xml_node(); }

std::string CXmlCursor::GetTagName() const { return pos_->main ? pos_->main.name() : ""; }

std::string CXmlCursor::GetAttrib(std::string_view name) const {
  if (!pos_->main) return "";
  for (pugi::xml_attribute a = pos_->main.first_attribute(); a; a = a.next_attribute()) {
    if (name == a.name()) return a.value();
  }
  return "";
}

std::string CXmlCursor::GetData() const {
  std::string out;
  if (!pos_->main) return out;
  for (pugi::xml_node n = pos_->main.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += n.value();
  }
  return out;
}

}  // namespace brelvo
