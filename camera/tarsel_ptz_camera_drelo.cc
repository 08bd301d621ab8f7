/*
 * Each vendor-named member forwards to a SimulatedCamera that this object owns, built from the
 * same ip and credentials, and returns its answer unchanged.
 */
#include "tarsel_ptz_camera_drelo.h"

#include <utility>

#include "simulated_camera.h"

namespace Ptz {

// The simulation reads the environment here, once per object.
TarselPtzCameraDrelo::TarselPtzCameraDrelo(std::string ip,
                                           std::string credentials)
    : simulation_(std::make_unique<SimulatedCamera>(std::move(ip),
                                                    std::move(credentials))) {}

TarselPtzCameraDrelo::~TarselPtzCameraDrelo() = default;

int TarselPtzCameraDrelo::set_ptz_ctrl(PtzCtrl ctrl) {
  return simulation_->SetPtzCtrl(ctrl);
}

int TarselPtzCameraDrelo::set_ptz_aux(PtzAux aux, PtzStatus status) {
  return simulation_->SetPtzAux(aux, status);
}

int TarselPtzCameraDrelo::reset_zoom() { return simulation_->ResetZoom(); }

int TarselPtzCameraDrelo::reset_position() {
  return simulation_->ResetPosition();
}

}  // namespace Ptz
