#pragma once

#include "screen/palette.h"
#include "screen/screen_types.h"

#include <array>
#include <cstddef>
#include <cstdint>

// The 8 x 8 Bayer matrix, line by line: the order in which an ordered pattern turns a cell's
// pixels from INK to PAPER.
inline constexpr std::array<std::uint8_t, 64> bayer_order = {
    0,  32, 8,  40, 2,  34, 10, 42, 48, 16, 56, 24, 50, 18, 58, 26, 12, 44, 4,  36, 14, 46,
    6,  38, 60, 28, 52, 20, 62, 30, 54, 22, 3,  35, 11, 43, 1,  33, 9,  41, 51, 19, 59, 27,
    49, 17, 57, 25, 15, 47, 7,  39, 13, 45, 5,  37, 63, 31, 55, 23, 61, 29, 53, 21};

// The candidate each cell took, left to right, the top row of cells first.
using CellChoices = std::array<Candidate, 768>;

// For each cell, the candidates, up to 4 of them, whose mixtures of their two colours come
// nearest its pixels (each pixel's squared distance to the line between them), nearest first:
// those worth a full trial. More trials were found to look no better for the time they take.
struct Shortlist {
    std::array<std::uint8_t, 4> list; // places in the candidates' list
    std::size_t count;
};
using Shortlists = std::array<Shortlist, 768>;

void shortlist_candidates(const ScreenPicture& picture, const Candidates& candidates,
                          Shortlists& shortlists);

// Each of these fills the whole of screen (pixels and attributes) from picture, giving every
// cell one of candidates, and records the choices in cells. Integer arithmetic throughout: the
// same bytes on every machine.

// Every cell takes the candidate, and each pixel the one of its two colours, with the least
// total squared error in sRGB: the exact optimum for a screen without dithering. Ties go to the
// candidate listed first and, pixel by pixel, to PAPER.
void choose_nearest(const ScreenPicture& picture, const Candidates& candidates, Screen& screen,
                    CellChoices& cells);

// Every cell takes the candidate whose mixtures of its two colours come nearest its pixels
// (each pixel's squared distance to the line between them), and is dithered between the two by
// an 8 x 8 ordered (Bayer) pattern.
void dither_ordered(const ScreenPicture& picture, const Candidates& candidates, Screen& screen,
                    CellChoices& cells);

// Floyd-Steinberg error diffusion whose error flows on across cell borders, cell by cell: each
// cell tries its shortlisted candidates with the error already carried into it and keeps the
// one whose pixels end the least in error. The error a pixel passes back into a cell
// already made goes to the pixel below it instead, and every pixel with its error is held to the
// range of colours, so the error cannot run away on a smooth gradient.
void dither_diffusion(const ScreenPicture& picture, const Candidates& candidates,
                      const Shortlists& shortlists, Screen& screen, CellChoices& cells);

// When every pixel of picture is a Spectrum colour, at any of the levels artists use for a lit
// channel without BRIGHT (0xC0, 0xCD, 0xD7, 0xD8) or 0xFF with it, and every cell holds at most
// two colours at one BRIGHT level that bright allows, sets each pixel to the exact colour the
// Spectrum shows and returns true: the picture already is a screen. Otherwise returns false and
// leaves picture as it was.
bool snap_to_screen(ScreenPicture& picture, Bright bright);

// Makes picture grey for black INK on white PAPER: each pixel's luma (0.299, 0.587, 0.114),
// turned over when invert is set, then moved so that a grey below threshold (0 to 255) lies
// nearer black and one at or above it nearer white.
void make_mono(ScreenPicture& picture, int threshold, bool invert);
