#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Stand-in for the vendor's camera-control library: the same class and
// members, driving a simulated camera instead of a real one.
namespace Ptz {

// Speeds of the three axes, set together.
struct PtzCtrl {
  int32_t pan;
  int32_t tilt;
  int32_t zoom;
};

enum PtzAux : int32_t { kPtzAuxLight = 0 };

enum PtzStatus : int32_t { kPtzStatusOn = 0, kPtzStatusOff = 1 };

class SimulatedCamera;

class TarselPtzCameraDrelo {
 public:
  // `credentials` is "user:password".
  TarselPtzCameraDrelo(std::string ip, std::string credentials);
  ~TarselPtzCameraDrelo();

  TarselPtzCameraDrelo(const TarselPtzCameraDrelo&) = delete;
  TarselPtzCameraDrelo& operator=(const TarselPtzCameraDrelo&) = delete;

  // Each returns 0 on success.
  int set_ptz_ctrl(PtzCtrl ctrl);
  int set_ptz_aux(PtzAux aux, PtzStatus status);
  int reset_zoom();
  int reset_position();

  // Only in the stand-in: the simulation behind this object, for tests.
  SimulatedCamera& simulation() { return *simulation_; }

 private:
  std::unique_ptr<SimulatedCamera> simulation_;
};

}  // namespace Ptz
