import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetState, scheduleRender, setRenderer, startRenderTimer, state, watchState } from './state';

let frames: FrameRequestCallback[] = [];

function runFrame() {
  const due = frames;
  frames = [];
  for (const callback of due) callback(performance.now());
}

beforeEach(() => {
  resetState();
  frames = [];
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => {
    frames.push(callback);
    return frames.length;
  });
});

afterEach(() => {
  setRenderer(() => {});
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('render scheduling', () => {
  it('state watchers run once per burst of changes, also while no frame is drawn (a hidden window)', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    let seen = 0;
    watchState(() => seen++);
    scheduleRender();
    scheduleRender();
    await vi.runAllTimersAsync();
    expect(seen).toBe(1);
    expect(frames).toHaveLength(1);  // the frame never came
    scheduleRender();  // a render still waits: the watchers run all the same
    await vi.runAllTimersAsync();
    expect(seen).toBe(2);
  });

  it('coalesces any number of requests into one render at the next frame', () => {
    let renders = 0;
    setRenderer(() => renders++);
    scheduleRender();
    scheduleRender();
    scheduleRender();
    expect(renders).toBe(0);
    expect(frames).toHaveLength(1);
    runFrame();
    expect(renders).toBe(1);
    runFrame();
    expect(renders).toBe(1);
  });

  it('a change made during a render asks for the next frame', () => {
    let renders = 0;
    setRenderer(() => {
      renders++;
      if (renders === 1) scheduleRender();
    });
    scheduleRender();
    runFrame();
    expect(frames).toHaveLength(1);
    runFrame();
    expect(renders).toBe(2);
  });

  it('re-renders every 30 s only while ready and visible', () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    let hidden = false;
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
    let renders = 0;
    setRenderer(() => renders++);
    const timer = startRenderTimer();
    vi.advanceTimersByTime(30_000);
    runFrame();
    expect(renders).toBe(0); // not ready yet
    state.ready = true;
    vi.advanceTimersByTime(29_999);
    runFrame();
    expect(renders).toBe(0);
    vi.advanceTimersByTime(1);
    runFrame();
    expect(renders).toBe(1);
    hidden = true;
    vi.advanceTimersByTime(60_000);
    runFrame();
    expect(renders).toBe(1);
    clearInterval(timer);
  });
});
