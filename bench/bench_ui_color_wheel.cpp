// Cost of one repaint of the colour wheel while the pointer drags across it (hue and saturation
// change, the picture of the disc is reused) against a repaint that draws the disc anew each
// time, as a change of value does.

#include "ui/color_dialog.h"

#include <QImage>

#include <benchmark/benchmark.h>

using namespace vq;

namespace {

struct Wheel
{
    Wheel()
    {
        wheel.resize(320, 320);
        wheel.render(&target);
    }

    HsvWheel wheel;
    QImage target{320, 320, QImage::Format_ARGB32_Premultiplied};
};

void BM_wheel_repaint_while_dragging(benchmark::State &state)
{
    Wheel scene;
    int step = 0;
    for (auto _ : state) {
        scene.wheel.hue = (step++ % 100) / 100.0;
        scene.wheel.saturation = 0.5 + (step % 2) * 0.25;
        scene.wheel.render(&scene.target);
        benchmark::DoNotOptimize(scene.target.constBits());
    }
}

void BM_wheel_repaint_redrawing_the_disc(benchmark::State &state)
{
    Wheel scene;
    int step = 0;
    for (auto _ : state) {
        scene.wheel.hue = (step++ % 100) / 100.0;
        scene.wheel.value = (step % 2) ? 0.9 : 0.8;
        scene.wheel.render(&scene.target);
        benchmark::DoNotOptimize(scene.target.constBits());
    }
}

} // namespace

BENCHMARK(BM_wheel_repaint_while_dragging)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_wheel_repaint_redrawing_the_disc)->Unit(benchmark::kMicrosecond);
