// The main window's events that read and change the station's record. Each change reads,
// modifies and saves the whole record under one lock, so no change loses another's fields.
#pragma once

#include <mutex>

#include "core/pos/page/handler.h"

namespace pos::core::page {

class StationRecord {
 public:
  // "event.page.init": binds the station (before the first login only).
  void InitPos(const tovarine::MessageIn& msg, tovarine::PayloadAck& ack);
  // "event.page.getBindInfo": {"pos_id", "pos_sn"} of the bound station.
  void GetBindInfo(tovarine::PayloadAck& ack);
  // "event.page.changeProxyCfg": the proxy address used from the next start.
  void ChangeProxyCfg(const tovarine::MessageIn& msg, tovarine::PayloadAck& ack);
  // "event.page.getActiveEnable" / "event.page.setActiveEnable": the active-enable settings.
  void GetActiveEnable(tovarine::PayloadAck& ack);
  void SetActiveEnable(const tovarine::MessageIn& msg, tovarine::PayloadAck& ack);

 private:
  std::mutex mu_;  // held from the read to the save of every change
};

}  // namespace pos::core::page
