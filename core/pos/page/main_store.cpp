/*
 * Answers the main window's events that read or change the station's saved record. A bad payload
 * is refused with kBadRequest before the store is touched, and a store failure gives kExecFailed.
 * The changing events hold mu_ from Read to Save and alter just their own fields in a copy of the
 * whole record, while the reading events take no lock. An ack that gets no failure stays as it
 * came in, which is the success answer.
 */
#include "core/pos/page/main_store.h"

#include "core/pos/config/config.h"
#include "core/pos/data/store.h"
#include "core/pos/page/main_handler.h"
#include "pkg/base/coding/lenient_json.h"

namespace pos::core::page {
namespace {

// Two results in one: the outer tells whether the store could be read, the inner whether a record
// exists yet. Callers must check both before using the record.
Result<std::optional<data::InitConfig>> Read(std::chrono::milliseconds limit) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), limit);
  auto rec = data::GetInitConfig(ctx);
  cancel();
  return rec;
}

Status Save(const data::InitConfig& rec) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), kStoreLimit);
  auto st = data::SaveInitConfig(ctx, rec);
  cancel();
  return st;
}

// Decodes an object payload, reading each named text field into its target.
Status DecodeObject(const tovarine::MessageIn& msg,
                    std::initializer_list<std::pair<const char*, std::string*>> texts,
                    int64_t* pos_id = nullptr) {
  auto j = DecodePayload(msg);
  if (!j) return Fail(j.error());
  if (auto st = coding::RequireObject(*j); !st) return st;
  for (auto [key, out] : texts) {
    if (auto st = coding::GetField(*j, key, *out); !st) return st;
  }
  // A field missing from the payload is no error and leaves its target as it was, so {"pos_id":1}
  // binds with an empty pos_sn and proxy address.
  if (pos_id) return coding::GetField(*j, "pos_id", *pos_id);
  return {};
}

}  // namespace

void StationRecord::InitPos(const tovarine::MessageIn& msg, tovarine::PayloadAck& ack) {
  if (!HasPayload(msg)) return SetFail(ack, kBadRequest, "params error");
  int64_t pos_id = 0;
  std::string pos_sn, proxy_address;
  if (auto st =
          DecodeObject(msg, {{"pos_sn", &pos_sn}, {"proxy_address", &proxy_address}}, &pos_id);
      !st) {
    return SetFail(ack, kBadRequest, "params error" + st.error().Text());
  }
  // An open secondary window means a login has already happened: the event is answered as a
  // success and the record is not touched.
  if (FindWindow("secondary")) return;
  std::lock_guard lk(mu_);
  auto rec = Read(kInitStoreLimit);
  if (!rec) return SetFail(ack, kExecFailed, rec.error().Text());
  // Starting from the stored record keeps the ConsoleIp and CashierId that setActiveEnable may
  // have saved before the binding.
  data::InitConfig cfg = rec->value_or(data::InitConfig{});
  cfg.Bound = 1;
  cfg.PosId = pos_id;
  cfg.PosSn = pos_sn;
  cfg.ProxyAddress = proxy_address;
  if (auto st = Save(cfg); !st) SetFail(ack, kExecFailed, st.error().Text());
}

void StationRecord::GetBindInfo(tovarine::PayloadAck& ack) {
  auto rec = Read(kStoreLimit);
  if (!rec) return SetFail(ack, kExecFailed, rec.error().Text());
  if (!*rec) return SetFail(ack, kBadRequest, "params error: 未初始化");
  ack.Data = nlohmann::ordered_json{{"pos_id", (*rec)->PosId}, {"pos_sn", (*rec)->PosSn}};
}

void StationRecord::ChangeProxyCfg(const tovarine::MessageIn& msg, tovarine::PayloadAck& ack) {
  if (!HasPayload(msg)) return SetFail(ack, kBadRequest, "地址不能为空");
  std::string addr;
  if (auto st = DecodeObject(msg, {{"proxy_addr", &addr}}); !st) {
    return SetFail(ack, kBadRequest, "params error: " + st.error().Text());
  }
  // Catches a missing "proxy_addr" as well as an explicit empty one, since addr starts empty.
  if (addr.empty()) return SetFail(ack, kBadRequest, "params error: 地址不能为空");
  std::lock_guard lk(mu_);
  auto rec = Read(kStoreLimit);
  if (!rec) return SetFail(ack, kExecFailed, rec.error().Text());
  // Unlike the other two changes, this one needs an existing record and never creates one.
  if (!*rec) return SetFail(ack, kBadRequest, "params error: 未初始化");
  data::InitConfig cfg = **rec;
  cfg.ProxyAddress = addr;
  if (auto st = Save(cfg); !st) SetFail(ack, kExecFailed, st.error().Text());
}

void StationRecord::GetActiveEnable(tovarine::PayloadAck& ack) {
  auto rec = Read(kStoreLimit);
  if (!rec) return SetFail(ack, kExecFailed, rec.error().Text());
  // With no record the page still gets an answer, with empty settings; cancel_active comes from
  // the configuration, not from the record.
  data::InitConfig cfg = rec->value_or(data::InitConfig{});
  ack.Data = nlohmann::ordered_json{{"cancel_active", config::conf().cancelActive},
                                    {"console_ip", cfg.ConsoleIp},
                                    {"cashierId", cfg.CashierId}};
}

void StationRecord::SetActiveEnable(const tovarine::MessageIn& msg, tovarine::PayloadAck& ack) {
  if (!HasPayload(msg)) return SetFail(ack, kBadRequest, "params error");
  std::string console_ip, cashier_id;
  if (auto st = DecodeObject(msg, {{"console_ip", &console_ip}, {"cashierId", &cashier_id}}); !st) {
    return SetFail(ack, kBadRequest, "params error: " + st.error().Text());
  }
  std::lock_guard lk(mu_);
  auto rec = Read(kStoreLimit);
  if (!rec) return SetFail(ack, kExecFailed, rec.error().Text());
  data::InitConfig cfg = rec->value_or(data::InitConfig{});
  cfg.ConsoleIp = console_ip;
  cfg.CashierId = cashier_id;
  if (auto st = Save(cfg); !st) SetFail(ack, kExecFailed, st.error().Text());
}

}  // namespace pos::core::page
