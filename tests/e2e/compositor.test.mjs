// A compositing manager starting while the app runs: the circle, cut round
// until then, turns translucent without its corners ever showing black (its
// clear pixels before the translucent drawing is up). Xvfb's framebuffer is
// read at frame rate from the compositor's start until the translucent look
// has shown for a while; the compositor is stopped and started again.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { windowGeometry } from './lib/x11.mjs';
import { spawnGroup, killGroup, sleep, waitFor } from './lib/util.mjs';
import { SIDE, defaultSpot, sharedDisplay, startApp, startClickProbe, waitForCircleAt } from './lib/circle.mjs';

const WHITE = '#ffffff';
const STARTS = 4;
// Frames looked at after the translucent look first shows.
const FRAMES_AFTER = 30;
const FRAME_MS = 16;

const parse = (hex) => [1, 3, 5].map((i) => Number.parseInt(hex.slice(i, i + 2), 16));
const distance = (a, b) => parse(a).reduce((sum, v, i) => sum + Math.abs(v - parse(b)[i]), 0);

describe('the circle when a compositor starts', () => {
  const shared = sharedDisplay({ windowManager: 'openbox', framebuffer: true });

  test(`never shows black corners on the way to translucent (${STARTS} starts)`, async () => {
    const { display, env, cleanups } = shared;
    try {
      const pixel = display.pixel;
      const { app, circle, fail } = await startApp({ display, cleanups });
      const spot = await defaultSpot(env);
      await waitForCircleAt(env, circle, spot).catch(fail);
      const g = await windowGeometry(env, circle);
      // White under the whole circle: black anywhere at its corners is its own clear pixels.
      const below = await startClickProbe(env, { x: g.x - 40, y: g.y - 40, width: SIDE + 80, height: SIDE + 80 });
      cleanups.push(() => below.stop());
      // The square's pixels outside the disc, along both diagonals and the edges.
      const corners = [];
      for (const [cx, cy] of [[0, 0], [SIDE - 1, 0], [0, SIDE - 1], [SIDE - 1, SIDE - 1]]) {
        for (let d = 0; d < 8; d += 1) {
          const x = cx === 0 ? d : cx - d;
          const y = cy === 0 ? d : cy - d;
          corners.push({ x: g.x + x, y: g.y + y });
          if (d > 0) corners.push({ x: g.x + x, y: g.y + cy }, { x: g.x + cx, y: g.y + y });
        }
      }
      const centre = { x: g.x + SIDE / 2, y: g.y + SIDE / 2 };
      const beside = [{ x: g.x - 20, y: g.y - 20 }, { x: g.x + SIDE / 2, y: g.y + SIDE + 20 }];
      const cornersWhite = () => corners.every(({ x, y }) => pixel(x, y) === WHITE);
      // Cut round: the corners show the window below, the disc the page drawn over black
      // (black alone until the page has painted, and it fades in).
      let steady = 0;
      let previous = null;
      const roundLook = await waitFor(() => {
        const seen = pixel(centre.x, centre.y);
        steady = seen === previous ? steady + 1 : 0;
        previous = seen;
        return cornersWhite() && distance(seen, WHITE) > 60 && distance(seen, '#000000') > 30 && steady >= 20 ? seen : undefined;
      }, { timeoutMs: 45000, intervalMs: FRAME_MS, what: 'the circle cut round over the white window, steady', describe: async () => `centre ${pixel(centre.x, centre.y)}, corners ${corners.slice(0, 4).map(({ x, y }) => pixel(x, y)).join(' ')}` });

      for (let start = 1; start <= STARTS; start += 1) {
        const cm = spawnGroup('xcompmgr', [], { env });
        let frames = 0;
        let blanked = 0;
        let translucentFor = -1;
        const dark = [];
        const deadline = Date.now() + 20000;
        while (translucentFor < FRAMES_AFTER) {
          if (cm.exit) throw new Error(`xcompmgr exited: ${cm.stderr.trim()}`);
          assert.ok(Date.now() < deadline, `start ${start}: the circle did not turn translucent (centre ${pixel(centre.x, centre.y)}, cut round ${roundLook})`);
          frames += 1;
          // xcompmgr's own first frame may blank the screen: only frames that show
          // the window below beside the circle tell anything of the circle.
          if (beside.every(({ x, y }) => pixel(x, y) === WHITE)) {
            for (const { x, y } of corners) {
              const seen = pixel(x, y);
              if (distance(seen, '#000000') < 3 * 90) dark.push(`frame ${frames} (${x - g.x},${y - g.y}) ${seen}`);
            }
          } else {
            blanked += 1;
          }
          // Translucent: the disc shows the white below through it, the corners show it whole.
          if (translucentFor >= 0) translucentFor += 1;
          else if (distance(pixel(centre.x, centre.y), roundLook) > 60 && cornersWhite()) translucentFor = 0;
          await sleep(FRAME_MS);
        }
        assert.deepEqual(dark.slice(0, 12), [], `start ${start}: ${dark.length} dark corner pixels in ${frames} frames`);
        assert.ok(frames - blanked > FRAMES_AFTER, `start ${start}: only ${frames - blanked} of ${frames} frames showed the window below`);
        await killGroup(cm);
        // Compositing gone: cut round again, as before.
        await waitFor(() => distance(pixel(centre.x, centre.y), roundLook) <= 12 && cornersWhite(), {
          timeoutMs: 10000,
          what: `the circle cut round again after compositor start ${start} stopped`,
          describe: async () => `centre ${pixel(centre.x, centre.y)} (was ${roundLook})`,
        });
      }
      assert.equal(app.exit, null, app.describe());
    } finally {
      await shared.stopAll();
    }
  });
});
