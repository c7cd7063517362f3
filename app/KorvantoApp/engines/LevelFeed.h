#pragma once
// Carries the current audio levels from the recording controller to the level meters. The controller
// sets levels ten times a second; the feed publishes a new value only when a meter would visibly change
// (its meter key changes), so steady sound wakes no view. Main thread.

#include "app/KorvantoApp/engines/EngineTypes.h"
#include "app/KorvantoApp/model/ObservableModel.h"

namespace korvanto {

class LevelFeed final : public ObservableModel {
public:
    // The number of steps a meter is quantized to.
    static constexpr int barWidth = 84;

    explicit LevelFeed(QObject* parent = nullptr) : ObservableModel(parent) {}

    // The published levels; starts at (0, 0).
    ModelField<EngineLevels> levels{this, "levels", EngineLevels{}};

    // Publishes `next` unless neither meter's key changes (the stored value then keeps its old numbers).
    void set(const EngineLevels& next);

    // A linear level's place on the meter's -60…0 dB scale, 0…1 (0 for anything not above 0, NaN too).
    static double fraction(float level);
    // The colour zone of a fraction: 2 above 0.98, 1 above 0.9, else 0.
    static int zone(double fraction);
    // The meter key of a level: round(84 × fraction) × 4 + zone; 0 (silence) … 338 (full scale).
    static int key(float level);
};

}  // namespace korvanto
