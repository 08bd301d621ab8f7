#pragma once

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "camera_turn.h"
#include "tarsel_ptz_camera_drelo.h"
#include "tarsel_ptz_driver_entry.grpc.pb.h"

// The driver's command service: turns each command into camera calls,
// remembers the last direction of each axis and the last light state, and
// calls the camera only when a command changes what it remembers. One line
// goes to standard output for each camera action. Its watchdog thread stops
// all motion on the third one-second tick after the last pan, tilt, zoom or
// light command has been carried out, also when that command had to wait
// for a slow camera call. A stop that falls due during a camera call is the
// camera's next call: it goes out once that call returns, before every
// command that waits for the camera.
//
// Handlers may run on several threads at once and beside the watchdog.
class TarselPtzDriverServer final
    : public tpdentry::TarselPtzDriverEntry::Service {
 public:
  // `camera` must outlive the service. Starts the watchdog.
  explicit TarselPtzDriverServer(Ptz::TarselPtzCameraDrelo* camera);
  // Ends the watchdog at once and joins it.
  ~TarselPtzDriverServer() override;

  TarselPtzDriverServer(const TarselPtzDriverServer&) = delete;
  TarselPtzDriverServer& operator=(const TarselPtzDriverServer&) = delete;

  // Every handler answers OK; the outcome is the reply's `state`.
  grpc::Status tpdPan(grpc::ServerContext* context,
                      const tpdentry::MoveRequest* request,
                      tpdentry::TpdCommonReply* reply) override;
  grpc::Status tpdTilt(grpc::ServerContext* context,
                       const tpdentry::MoveRequest* request,
                       tpdentry::TpdCommonReply* reply) override;
  grpc::Status tpdZoom(grpc::ServerContext* context,
                       const tpdentry::MoveRequest* request,
                       tpdentry::TpdCommonReply* reply) override;
  grpc::Status tpdFocus(grpc::ServerContext* context,
                        const tpdentry::SintRequest* request,
                        tpdentry::TpdCommonReply* reply) override;
  grpc::Status tpdLight(grpc::ServerContext* context,
                        const tpdentry::BoolRequest* request,
                        tpdentry::TpdCommonReply* reply) override;
  grpc::Status tpdReset(grpc::ServerContext* context,
                        const tpdentry::TpdNullRequest* request,
                        tpdentry::TpdCommonReply* reply) override;

 private:
  struct Axis;

  grpc::Status Move(const Axis& axis, int32_t* last,
                    const tpdentry::MoveRequest& request,
                    tpdentry::TpdCommonReply* reply);
  // Runs a motion or light command's compare-store-call step in its camera
  // turn, with the watchdog re-armed before and after.
  template <typename Command>
  void CarryOutArmed(const Command& command);
  // The steps themselves; called in a camera turn.
  void Steer(const Axis& axis, int32_t* last, int32_t direction,
             tpdentry::TpdCommonReply* reply);
  void SwitchLight(bool on, tpdentry::TpdCommonReply* reply);
  void RearmWatchdog();
  void WatchdogLoop();
  // Waits until `tick`; false once the destructor asks the loop to end.
  bool WaitForTick(CameraTurn::Clock::time_point tick);
  // One tick of the countdown; whether the stop is due after it.
  bool CountDown(bool stop_due);
  // Called once the watchdog holds the camera; gives it back.
  void StopUnlessRearmed();

  Ptz::TarselPtzCameraDrelo* const camera_;
  // Guarded by `camera_turn_`.
  int32_t last_pan_;
  int32_t last_tilt_;
  int32_t last_zoom_;
  bool last_light_ = false;
  // Held for each compare-store-call step, so that the remembered values
  // always match what the camera was last told, and the lines come out in
  // the order of the calls. Never held across the reset's pause.
  CameraTurn camera_turn_;

  std::mutex tick_mutex_;
  std::condition_variable tick_wake_;
  bool stopping_ = false;  // guarded by `tick_mutex_`
  std::thread watchdog_thread_;
  std::atomic<int32_t> watchdog_counter_{0};
};
