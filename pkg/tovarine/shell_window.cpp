/*
 * Carries messages between the program and a page, and works a window's place, size and developer
 * tools through the bridge window. Outgoing messages pass through the free SendMessage, which uses
 * DecodeMessageIn for the answers. Moves and the tools toggle first read the current rectangle
 * through bounds, so that the values they don't change can be sent back with the new ones.
 */
#include "pkg/tovarine/shell_window.h"

#include "bridge/event.h"
#include "bridge/tovarine.h"
#include "pkg/tovarine/shell.h"

namespace pos::tovarine {

pos::Result<MessageIn> DecodeMessageIn(const std::string& json) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(json);
  } catch (const std::exception& e) {
    return pos::Fail(e.what());
  }
  if (!j.is_object())
    return pos::Fail(fmt::format("cannot decode a JSON {} into a page message", j.type_name()));
  MessageIn in;
  if (auto ev = j.find("event"); ev != j.end() && !ev->is_null()) {
    if (!ev->is_string())
      return pos::Fail(fmt::format("cannot decode a JSON {} into the text event", ev->type_name()));
    in.Event = ev->get<std::string>();
  }
  // Taken from the source text rather than from j, so the payload keeps its own key order and
  // number form: {"b":1.0} arrives just so.
  auto spans = bridge::TopLevelJsonSpans(json);
  if (auto p = spans.find("payload"); p != spans.end()) in.Payload = std::string(p->second);
  return in;
}

pos::Status SendMessage(bridge::Window& w, const std::string& event,
                        std::optional<nlohmann::ordered_json> payload,
                        std::vector<ShellCallbackMessage> callbacks) {
  std::vector<bridge::CallbackMessage> wrapped;
  for (auto& cb : callbacks) {
    // Each callback is copied into its wrapper, as the answer may come after this call has
    // returned. An answer that does not decode calls nothing.
    wrapped.push_back([cb](const std::optional<bridge::EventMessage>& m) {
      if (!m) return cb(std::nullopt);
      auto in = DecodeMessageIn(m->MarshalJSON());
      if (in) cb(*in);
    });
  }
  MessageOut out{event, std::move(payload)};
  return w.SendMessage(bridge::EventMessage::OfOrdered(out.ToJson()), std::move(wrapped));
}

pos::Status ShellWindow::SendMessage(const std::string& event,
                                     std::optional<nlohmann::ordered_json> payload,
                                     std::vector<ShellCallbackMessage> callbacks) {
  auto st = pos::tovarine::SendMessage(*w_, event, std::move(payload), std::move(callbacks));
  if (!st) ast_->Logger()->Error(st.error().Text());
  return st;
}

// Two failures become one error: the call itself, and a call that succeeded without giving bounds.
pos::Result<bridge::RectangleOptions> ShellWindow::bounds() {
  auto b = w_->GetBounds();
  if (!b) return pos::Fail(b.error());
  if (!*b) return pos::Fail("the window's bounds could not be read");
  return **b;
}

std::pair<int64_t, int64_t> ShellWindow::GetPosition() {
  auto b = bounds();
  if (!b) return {0, 0};
  return {b->x.value_or(0), b->y.value_or(0)};
}

std::pair<int64_t, int64_t> ShellWindow::GetSize() {
  auto b = bounds();
  if (!b) return {0, 0};
  return {b->width.value_or(0), b->height.value_or(0)};
}

// Opening saves the width and adds 700: a window of 1000 by 600 becomes 1700 by 600, and closing
// sets 1000 again while keeping the current position and height. The lock covers the whole toggle,
// so two calls cannot mix their steps.
pos::Status ShellWindow::OpenOrCloseDevTool() {
  std::lock_guard lk(devMu_);
  if (opened_) {
    if (auto st = w_->CloseDevTools(); !st) return st;
    auto b = bounds();
    if (!b) return pos::Fail(b.error());
    opened_ = false;
    return w_->SetBounds(bridge::RectangleOptions{b->x, b->y, b->height, width_});
  }
  auto b = bounds();
  if (!b) return pos::Fail(b.error());
  width_ = b->width.value_or(0);
  if (auto st = w_->OpenDevTools(); !st) return st;
  // Set before Resize, so that after a failed resize the next call still closes the tools.
  opened_ = true;
  return w_->Resize(width_ + 700, b->height.value_or(0));
}

pos::Status ShellWindow::SetPosition(int64_t x, int64_t y) {
  auto b = bounds();
  if (!b) return pos::Fail(b.error());
  return w_->SetBounds(bridge::RectangleOptions{x, y, b->height, b->width});
}

pos::Status ShellWindow::OpenChildWindow(WindowOption option) {
  // Only a named window can be found again and shown; an empty ID goes straight to creation.
  if (!option.ID.empty()) {
    if (auto w = Manager()->GetWindByID(option.ID)) {
      ast_->Logger()->Infof("window {} is already opened", option.ID);
      return w->Show();
    }
  }
  auto r = ast_->createChildWindow(option, *this);
  if (!r) return pos::Fail(r.error());
  return {};
}

std::shared_ptr<bridge::Display> ShellWindow::PrimaryDisplay() {
  return ast_->Engine().PrimaryDisplay();
}

pos::Status ShellWindow::Stop() {
  // Stops the whole engine, not just this window.
  ast_->Engine().Stop();
  return {};
}

}  // namespace pos::tovarine
