// How fast a program's screen answers the pointer, seen from outside: the
// pointer moves along one row at a steady pace (XTest, whatever the program
// does), and the window is read back every couple of milliseconds until it
// shows the crosshair of a position the pointer was moved to. The program's
// crosshair is two black strokes of 25 pixels crossing at the pointer.
//
// A frame answers the move that put the pointer where its crosshair stands
// and every move before it; moves the screen skipped are answered late, by
// the first frame after them. The pace does not wait for the screen, so a
// frozen screen collects every move made meanwhile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TrailMove {
    double moved = 0;  // seconds (PointerTrail_Now)
    double seen = -1;  // the first frame that answered it; -1: none did
    int phase = 0;     // the caller's phase when it was made
    bool shown = false;  // its own position was on a frame, not skipped
};

struct PointerTrail {
    void* display = nullptr;  // a connection of its own
    unsigned long window = 0;
    int row = 140;
    std::vector<int> xs;  // the positions, in turn
    double interval = 0.1;
    double nextMove = 0;
    size_t turn = 0;
    int shownX = -1;  // the crosshair's column on the last read, -1: none on the row
    std::vector<TrailMove> moves;
    std::vector<int> lastMoveAt;  // per entry of xs, the index of its latest move
};

double PointerTrail_Now();  // CLOCK_MONOTONIC seconds

// Opens its own connection to $DISPLAY and moves over `window` (at the root's
// origin) along `row`, through the columns xs (each at least 13 pixels from
// the window's edges, none repeated), one move every `interval` seconds.
bool PointerTrail_Open(PointerTrail* trail, unsigned long window, int row, const std::vector<int>& xs,
                       double interval);
void PointerTrail_Close(PointerTrail* trail);
// One step: the move that is due, if any, then one read of the row.
void PointerTrail_Step(PointerTrail* trail, int phase);
// Steps, with pauses of `poll` seconds, until `seconds` have passed.
void PointerTrail_Run(PointerTrail* trail, int phase, double seconds, double poll = 0.002);
// A click of button 1 at (x, y) through the trail's connection (outside the
// row: it counts as no move); the pace goes on after it.
void PointerTrail_Click(PointerTrail* trail, int x, int y);
// The column of the crosshair standing on `row` in the window, -1 when none.
int PointerTrail_Read(PointerTrail* trail);

// What each move of a phase waited, in milliseconds; moves no frame answered
// count with what they waited until `end`, a lower bound (open).
struct TrailWait {
    double ms;
    bool open;
};
void PointerTrail_Waits(const std::vector<TrailMove>& moves, int phase, double end, std::vector<TrailWait>* out);

struct TrailFigures {
    int samples = 0;
    int unanswered = 0;
    double median = 0, p90 = 0, max = 0;
    bool medianOpen = false, p90Open = false, maxOpen = false;
};
TrailFigures PointerTrail_Summary(std::vector<TrailWait> waits);
// The longest run of successive moves of the phase whose own positions were
// shown on the screen by phaseEnd: the crosshair followed the pointer there.
int PointerTrail_Followed(const std::vector<TrailMove>& moves, int phase, double phaseEnd);
// "12.3" or ">1234"
std::string PointerTrail_Ms(double ms, bool open);
