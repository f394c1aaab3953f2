// The shape of a slurry basin: a vertical cylinder of diameter D on an inverted cone frustum (top
// diameter D, bottom DCon, height Hc = Hbas - Ltube), with a central tower in the cylindrical part.
// Levels are emptinesses: metres from the basin's top down to the slurry surface.
#pragma once

namespace blocks {

struct TBasinGeometry {
  float D = 0;
  float DCon = 0;
  float Hbas = 0;
  float Ltube = 0;
  float TowerDiam = 0;
  // Taken at the block's initialisation; the conversions use these, not a later edit of the sizes.
  float Hc = 0;
  float Vcon = 0;

  // Hc and the cone's volume from the sizes.
  void Prepare();
  // The slurry volume at emptiness l; negative below the cone when there is no cone.
  float VolumeAt(float l) const;
  // The emptiness whose volume is v (a negative volume counts as 0): a bisection between -1 and
  // Hbas + 1, at most 30 rounds, stopping within 0.0001 of the volume.
  float EmptinessAt(float v) const;
};

// Volume of a cone frustum of diameters a and b and height c.
long double Frustum(long double a, long double b, long double c);

}  // namespace blocks
