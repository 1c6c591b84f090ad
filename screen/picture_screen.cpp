/*
 * Converts a fitted picture to a screen in two steps: pick the candidate attributes (greying the
 * picture first when mono), then share each cell's pixels by the dither chosen. Diffusion and
 * refined search only among each cell's shortlist, so shortlist_candidates must fill it first.
 */
#include "screen/picture_screen.h"

void convert_picture(ScreenPicture& picture, const ScreenSettings& settings, Screen& screen,
                     BlurredError& blurred)
{
    Candidates candidates{};
    CellChoices cells{};
    Shortlists shortlists{};
    Dither dither = settings.dither;
    if (settings.mono) {
        make_mono(picture, settings.threshold, settings.invert);
        list_mono_candidate(candidates);
    } else {
        list_colour_candidates(settings.bright, candidates);
        // Only when every cell already holds Spectrum colours that bright allows; the nearest
        // choice then reproduces those cells exactly, so dithering is dropped.
        if (snap_to_screen(picture, settings.bright)) {
            dither = Dither::none;
        }
    }

    switch (dither) {
    case Dither::none:
        choose_nearest(picture, candidates, screen, cells);
        break;
    case Dither::ordered:
        dither_ordered(picture, candidates, screen, cells);
        break;
    case Dither::diffusion:
        shortlist_candidates(picture, candidates, shortlists);
        dither_diffusion(picture, candidates, shortlists, screen, cells);
        break;
    case Dither::refined:
        shortlist_candidates(picture, candidates, shortlists);
        refine_screen(picture, candidates, shortlists, cells, screen, blurred);
        break;
    }
}
