// The switch viewer in a real browser: Debian's chromium, driven by playwright-core. Opens the
// page from disk, steps through every step of a recording with the keyboard and checks what it
// shows against the recording itself:
//   - the stack pointer shown is the recorded one at every step, and it changes at the load;
//   - after each push or store onto a stack exactly the slots of the stack pictures that the
//     write covers are marked as written: one (on ARM two for a store of a register pair, on
//     s390x one per register of a store-multiple), and after a push (or POWER's stdu) the
//     written slot carries the stack pointer's arrow; after any other
//     instruction no slot is marked as written;
//   - the stack pointer's arrow is on the slot the stack pointer points into;
//   - the backtrace shown is the recorded one;
//   - every instruction of the switch has a sentence of its own;
//   - a slot that holds nothing yet, or no longer, shows no register's name, and "saved" marks
//     a record's saved stack pointer only while its fiber is suspended;
//   - the registers a call preserves are marked apart, as the recording names them;
//   - asked first, the page asks for the next stack pointer or slot and says whether the
//     answer was right before it shows the step;
//   - at 1024x768, a projector's size, at 1280x800 and at 1400x1000, no panel lies over another
//     and no text is cut off, at every step.
// What an instruction does is the decoder's answer stored in the recording (viewer/decoder.py).
// It keeps screenshots: the step after the load at 1280x800, and one step at each layout size.
//
//   node page_test.js <page directory> <processor> <screenshot directory>
"use strict";

const fs = require("fs");
const path = require("path");
const { chromium } = require("playwright-core");

const [pageDir, processor, screenshots] = process.argv.slice(2);
if (!screenshots) {
  console.error("usage: node page_test.js <page directory> <processor> <screenshot directory>");
  process.exit(2);
}
fs.mkdirSync(screenshots, { recursive: true });
const screenshot = path.join(screenshots, "after-the-load.png");

function browserPath() {
  if (process.env.VLAKNA_CHROMIUM) return process.env.VLAKNA_CHROMIUM;
  if (fs.existsSync("/usr/bin/chromium")) return "/usr/bin/chromium";
  for (const dir of (process.env.PATH || "").split(":")) {
    const candidate = path.join(dir, "chromium");
    if (fs.existsSync(candidate)) return candidate;
  }
  throw new Error("no chromium: apt-get install chromium");
}

const failures = [];
function check(condition, message) {
  if (!condition) failures.push(message);
}

// What the last instruction wrote onto a stack, by the decoder's answer in the recording.
const writesStack = (decoded, sp) => decoded.memory.some((m) =>
  (m.kind === "pushed" || m.kind === "stored") && m.base === sp);
// Writes that move the stack pointer onto the slot they write: it carries the arrow after them.
const writesAtSp = (decoded, sp) => decoded.action === "push" ||
  (decoded.action === "reserve" && decoded.memory.length > 0) ||
  decoded.memory.some((m) => m.kind === "stored" && m.base === sp && m.offset === 0 && !m.index);

const near = (a, b) => { const d = BigInt(a) - BigInt(b); return d > -0x10000n && d < 0x10000n; };
const stepNumber = async (page) =>
  Number((await page.textContent("#step-number")).match(/\((\d+) of/)[1]) - 1;

// Asked first, the page holds the step back until the student has answered, then shows it with
// a verdict: a wrong answer is said to be wrong, a right one (an address, or an offset from the
// frame) right.
async function checkQuestions(page, recording) {
  const steps = recording.steps;
  const same = (i) => i + 1 < steps.length && steps[i + 1].switch === steps[i].switch;
  const spAt = steps.findIndex((st, i) => same(i) && steps[i + 1].stackPointer !== st.stackPointer);
  const slotAt = steps.findIndex((st, i) => same(i)
    && steps[i + 1].stackPointer === st.stackPointer &&
    steps[i + 1].stacks.some((stack) => stack.slots.some((slot) => slot.access === "stored")));
  check(spAt >= 0 && slotAt >= 0, `no step to ask at (stack pointer ${spAt}, slot ${slotAt})`);
  await page.check("#ask");
  const goTo = async (index) => {
    await page.click(`#steps button[data-step="${index}"]`);
    await page.keyboard.press("ArrowRight");
    const held = await stepNumber(page);
    const asked = held === index && await page.isVisible("#question-text") &&
      (await page.textContent("#question-text")).length > 0;
    check(asked, `asked first at step ${index}: the page went to step ${held} without asking`);
    return asked;
  };
  const verdict = async (index, right, what) => {
    const text = await page.textContent("#verdict");
    const now = await stepNumber(page);
    check(now === index + 1 && text.startsWith(right ? "Right" : "Not quite"),
      `${what}: at step ${now}, verdict "${text}"`);
  };
  if (spAt >= 0) {
    const next = steps[spAt + 1];
    const frame = next.stacks.map((stack) => stack.frame).find((f) => near(f, next.stackPointer));
    const offset = BigInt(next.stackPointer) - BigInt(frame);
    if (!await goTo(spAt)) return;
    await page.fill("#answer", "0x" + (BigInt(next.stackPointer) + 8n).toString(16));
    await page.click("#reveal");
    await verdict(spAt, false, "a wrong stack pointer");
    if (!await goTo(spAt)) return;
    const magnitude = (offset < 0n ? -offset : offset).toString();
    await page.fill("#answer", (offset < 0n ? "-" : "+") + magnitude);
    await page.keyboard.press("Enter");
    await verdict(spAt, true, "the right stack pointer as an offset");
  }
  if (slotAt >= 0) {
    const slotsAfter = steps[slotAt + 1].stacks.flatMap((stack) => stack.slots);
    const written = slotsAfter.filter((slot) => slot.access === "stored");
    const other = slotsAfter.find((slot) => !slot.access);
    if (!await goTo(slotAt)) return;
    await page.click(`#stack-pictures tr.slot[data-address="${other.address}"]`);
    await verdict(slotAt, false, "a wrong slot");
    if (!await goTo(slotAt)) return;
    await page.click(`#stack-pictures tr.slot[data-address="${written[0].address}"]`);
    await verdict(slotAt, true, "the right slot");
    // From the keyboard alone: Tab reaches every row, Enter answers with the focused one.
    if (!await goTo(slotAt)) return;
    let reached = false;
    for (let press = 0; press < 400 && !reached; press++) {
      await page.keyboard.press("Tab");
      reached = await page.evaluate((address) => document.activeElement.matches(
        `#stack-pictures tr.slot[data-address="${address}"]`), written[0].address);
    }
    check(reached, "the written slot's row cannot be reached with Tab");
    if (reached) {
      await page.keyboard.press("Enter");
      await verdict(slotAt, true, "the right slot, chosen from the keyboard");
    }
  }
  await page.uncheck("#ask");
}

// At a projector's size and a large screen's, and zoomed to 150% and 200% on a projector, in
// the normal view and in the projector mode, at every step:
//   - no panel over another, no text cut off (by its box, or by the window's edge) and nothing
//     that scrolls sideways; unzoomed, every panel within the window;
//   - unzoomed, what the step explains in sight without scrolling: the current source line, the
//     explanation, the slot the step reads or writes (else the one the stack pointer is in) and
//     the registers it changed (where they stand beside the stacks);
//   - every text at least 4.5:1 against its background;
//   - each fiber's stack in its own place at every step: fiber 1 before (left of, or above)
//     fiber 2;
//   - in the projector mode, code and tables at 18 pixels at least and prose at 20.
// A zoomed page is a window of the projector's size divided by the zoom, drawn at the zoom.
const LAYOUTS = [[1024, 768, 1], [1280, 800, 1], [1400, 1000, 1], [1024, 768, 1.5],
                 [1024, 768, 2]];
async function checkLayouts(browser, recording) {
  const loadAt = recording.steps.findIndex((st, i) => i > 0
    && st.switch === recording.steps[i - 1].switch &&
    !near(st.stackPointer, recording.steps[i - 1].stackPointer));
  for (const projector of [false, true]) {
    for (const [width, height, zoom] of LAYOUTS) {
      const layout = `${width}x${height}${zoom === 1 ? "" : ` at ${zoom * 100}%`}`
        + (projector ? ", projector" : "");
      const page = await browser.newPage({
        viewport: { width: Math.round(width / zoom), height: Math.round(height / zoom) },
        deviceScaleFactor: zoom });
      await page.goto("file://" + path.resolve(pageDir, "index.html") + "?recording=" + processor
                      + (projector ? "&projector=1" : ""));
      await page.waitForSelector(".stack .slot", { state: "attached" });
      const places = {};
      for (let index = 0; index < recording.steps.length; index++) {
        if (index > 0) await page.keyboard.press("ArrowRight");
        const seen = await page.evaluate(lookAtLayout, { unzoomed: zoom === 1, projector });
        for (const problem of seen.problems.slice(0, 5)) {
          check(false, `${layout}, step ${index + 1}: ${problem}`);
        }
        for (const [fiber, place] of Object.entries(seen.places)) {
          (places[fiber] = places[fiber] || new Set()).add(place);
        }
        if (index === loadAt) {
          const name = `${width}x${height}` + (zoom === 1 ? "" : `-${zoom * 100}`)
            + (projector ? "-projector" : "");
          await page.screenshot({ path: path.join(screenshots, name + ".png") });
        }
      }
      for (const [fiber, seen] of Object.entries(places)) {
        check(seen.size === 1, `${layout}: fiber ${fiber}'s stack moves: ${[...seen].join(", ")}`);
      }
      await page.close();
    }
  }
}

// In the page: what is wrong with the layout at this step, and where each fiber's stack is.
function lookAtLayout({ unzoomed, projector }) {
  const found = [];
  const box = (el) => el.getBoundingClientRect();
  const name = (el) => el.id ? "#" + el.id
    : el.tagName.toLowerCase()
      + (el.className ? "." + String(el.className).split(" ").join(".") : "")
      + (el.dataset.role ? `[${el.dataset.role}]` : "");
  const shown = (el) => el.offsetParent !== null || getComputedStyle(el).position === "fixed";
  const viewWidth = document.documentElement.clientWidth;
  const groups = [
    ["header", "main > nav", "#code", "#machine", "footer"]
      .map((q) => document.querySelector(q)).filter(shown),
    [...document.querySelectorAll("#stack-pictures .stack"),
     document.getElementById("state")].filter(shown),
  ];
  for (const panel of groups[0]) {
    const r = box(panel);
    if (unzoomed && !projector && (r.bottom > window.innerHeight + 1 || r.right > viewWidth + 1)) {
      found.push(`${name(panel)} runs out of the window:`
                 + ` to ${Math.round(r.right)}x${Math.round(r.bottom)}`);
    }
  }
  for (const group of groups) {
    for (let i = 0; i < group.length; i++) {
      for (let j = i + 1; j < group.length; j++) {
        const a = box(group[i]), b = box(group[j]);
        const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
        const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
        if (w > 1 && h > 1) {
          found.push(`${name(group[i])} overlaps ${name(group[j])}`
                     + ` by ${Math.round(w)}x${Math.round(h)}`);
        }
      }
    }
  }
  if (document.documentElement.scrollWidth > viewWidth + 1) {
    found.push(`the page scrolls sideways: ${document.documentElement.scrollWidth} pixels`
               + ` in ${viewWidth}`);
  }
  const texts = [...document.querySelectorAll([
    "header *", "#steps li", "#steps button", "#code h2", "#explain p", "#question p",
    "#backtrace", "#source .line", "#machine p", "#machine h2", "#machine h3", ".stack td",
    ".stack th", "#registers .register", "#registers .register span", "footer",
  ].join(", "))].filter(shown);
  for (const el of texts) {
    const r = box(el);
    if (el.scrollWidth > el.clientWidth + 1 && el.clientWidth > 0) {
      found.push(`${name(el)} "${el.textContent.slice(0, 40)}" cut:`
                 + ` ${el.scrollWidth} pixels wide in ${el.clientWidth}`);
    } else if (r.right > viewWidth + 1) {
      found.push(`${name(el)} "${el.textContent.slice(0, 40)}" runs past the window's`
                 + ` edge (${Math.round(r.right)})`);
    }
  }
  for (const panel of document.querySelectorAll("main > *, #stack-pictures .stack")) {
    if (shown(panel) && panel.scrollWidth > panel.clientWidth + 1) {
      found.push(`${name(panel)} wider than its place:`
                 + ` ${panel.scrollWidth} pixels in ${panel.clientWidth}`);
    }
  }

  // In sight: inside the window and inside every box around it that scrolls.
  const inSight = (el) => {
    const r = box(el);
    if (r.top < -1 || r.bottom > window.innerHeight + 1 || r.left < -1 || r.right > viewWidth + 1) {
      return false;
    }
    for (let up = el.parentElement; up; up = up.parentElement) {
      const style = getComputedStyle(up);
      if (!/(auto|scroll|hidden)/.test(style.overflowY + style.overflowX)) continue;
      const u = box(up);
      if (r.top < u.top - 1 || r.bottom > u.top + up.clientHeight + 1) return false;
    }
    return true;
  };
  // (Registers too wide to stand beside the stacks share a box with them, which scrolls to the
  // slot first: there the registers are not asked for.)
  if (unzoomed) {
    const beside = !document.getElementById("machine").classList.contains("wide-registers")
      || projector;
    // The slot the step reads or writes, else the one the stack pointer is in: of a tall frame
    // the two may lie further apart than a window is high.
    const accessed = [...document.querySelectorAll(".stack tr.accessed")];
    const explained = [document.querySelector("#source .current"),
      document.getElementById("explain"),
      ...(accessed.length ? accessed : document.querySelectorAll(".stack tr.sp")),
      ...(beside ? document.querySelectorAll("#registers .changed") : [])]
      .filter((el) => el && shown(el));
    for (const el of explained) {
      if (!inSight(el)) found.push(`${name(el)} "${el.textContent.slice(0, 30)}" out of sight`);
    }
  }

  // Contrast, by the relative luminance of the text's colour and of the first background
  // behind it that is not transparent.
  const rgb = (color) => (color.match(/[\d.]+/g) || []).map(Number);
  const luminance = ([r, g, b]) => [r, g, b].map((v) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4);
  }).reduce((sum, c, i) => sum + c * [0.2126, 0.7152, 0.0722][i], 0);
  const background = (el) => {
    for (let up = el; up; up = up.parentElement) {
      const c = rgb(getComputedStyle(up).backgroundColor);
      if (c.length === 3 || (c.length === 4 && c[3] > 0)) return c.slice(0, 3);
    }
    return [255, 255, 255];
  };
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const checked = new Set();
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const el = node.parentElement;
    if (!node.textContent.trim() || checked.has(el) || !shown(el)) continue;
    checked.add(el);
    const fore = luminance(rgb(getComputedStyle(el).color));
    const back = luminance(background(el));
    const ratio = (Math.max(fore, back) + 0.05) / (Math.min(fore, back) + 0.05);
    if (ratio < 4.5) {
      found.push(`${name(el)} "${node.textContent.trim().slice(0, 30)}" at`
                 + ` ${ratio.toFixed(2)}:1`);
    }
  }

  if (projector) {
    const least = (selector, pixels) => {
      for (const el of document.querySelectorAll(selector)) {
        const size = parseFloat(getComputedStyle(el).fontSize);
        if (shown(el) && el.textContent.trim() && size < pixels) {
          found.push(`${name(el)} "${el.textContent.trim().slice(0, 30)}" in ${size} pixels,`
                     + ` under ${pixels}`);
        }
      }
    };
    least("#source .line, .stack td, .stack th, #registers .register, #stack-pointer", 18);
    least("#explain p, #question p, #step-number, header label, #code h2, #machine h2,"
          + " .stack h3", 20);
  }

  // Where each fiber's stack stands: its column, or its order.
  const stacks = [...document.querySelectorAll("#stack-pictures .stack")];
  const places = {};
  stacks.forEach((stack, order) => {
    places[stack.dataset.fiber] = `${order + 1}. at x ${Math.round(box(stack).left)}`;
  });
  const fibers = stacks.map((stack) => Number(stack.dataset.fiber));
  if (fibers.some((fiber, i) => i > 0 && fiber < fibers[i - 1])) {
    found.push(`the stacks stand in the order of fibers ${fibers.join(", ")}`);
  }
  return { problems: found, places };
}

async function main() {
  const recording = JSON.parse(
    fs.readFileSync(path.join(pageDir, "recordings", processor + ".json"), "utf8"));
  const sp = recording.stackPointer;
  // How many instructions of each switch write onto the stack: the test must have checked a
  // marked slot that often.
  const writesRecorded = recording.steps.filter((step, i) => i > 0 && step.last &&
    writesStack(recording.steps[i - 1].decoded, sp)).length;
  check(writesRecorded >= recording.switches.length,
    `only ${writesRecorded} writes onto the stack in the recording`);

  const browser = await chromium.launch({
    executablePath: browserPath(),
    args: ["--disable-gpu", "--disable-background-networking", "--disable-component-update",
           "--disable-sync", "--no-first-run"],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await checkLayouts(browser, recording);
    const errors = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    const url = "file://" + path.resolve(pageDir, "index.html") + "?recording=" + processor;
    await page.goto(url);
    await page.waitForSelector(".stack .slot");

    let previousShownSp = null;
    let loads = 0;
    let writesChecked = 0;
    let shot = false;
    const steps = recording.steps;
    for (let index = 0; index < steps.length; index++) {
      const step = steps[index];
      const where = `switch ${step.switch} step ${step.step} (${step.instruction})`;
      if (index > 0) await page.keyboard.press("ArrowRight");
      const shown = await page.evaluate(() => {
        const slots = [...document.querySelectorAll("#stack-pictures .stack tr.slot")];
        const pick = (list) => list.map((row) => ({
          address: row.dataset.address, size: Number(row.dataset.size),
          access: row.dataset.access || null, sp: row.classList.contains("sp"),
          text: row.textContent,
        }));
        return {
          number: document.getElementById("step-number").textContent,
          sp: document.getElementById("stack-pointer").textContent,
          slots: pick(slots),
          written: pick(slots.filter((row) => /^(pushed|stored)$/.test(row.dataset.access || "")
            && /pushed|stored/.test(row.querySelector(".mark").textContent))),
          arrows: pick(slots.filter((row) =>
            row.querySelector(".arrow").textContent.includes("\u2192"))),
          backtrace: document.getElementById("backtrace").textContent,
          stacks: [...document.querySelectorAll("#stack-pictures .stack")].map((stack) => ({
            role: stack.dataset.role,
            saved: [...stack.querySelectorAll("td.arrow")]
              .filter((cell) => cell.textContent.includes("\u25C0")).length,
            rows: [...stack.querySelectorAll("tr.slot")].map((row) => ({
              address: row.dataset.address, state: row.dataset.state,
              holds: row.querySelector(".holds").textContent })),
          })),
          kinds: Object.fromEntries([...document.querySelectorAll("#registers .register")].map(
            (cell) => [cell.dataset.register, cell.dataset.kind])),
          explanation: document.getElementById("explain-next").textContent,
          line: (document.querySelector("#source .current") || {}).dataset?.line,
        };
      });
      check(shown.number.includes(`(${index + 1} of ${steps.length})`),
        `${where}: the page shows "${shown.number}"`);
      check(shown.sp === step.stackPointer,
        `${where}: stack pointer shown ${shown.sp}, recorded ${step.stackPointer}`);
      check(shown.backtrace === step.backtrace.join("\n"),
        `${where}: backtrace shown\n${shown.backtrace}\nrecorded\n${step.backtrace.join("\n")}`);
      if (step.file === recording.switchSource) {
        check(Number(shown.line) === step.line,
              `${where}: line ${shown.line} marked, not ${step.line}`);
      }
      // Every instruction of the switch has a sentence of its own, not the one for where the
      // switch lands.
      if (step.function.startsWith("fiber_switch")) {
        const none = /first instruction the resumed fiber runs|no description|none of the above/;
        check(!none.test(shown.explanation),
          `${where}: no explanation of its own: "${shown.explanation}"`);
      }
      // What a slot shows: a register's name only once a save has written it there, and the
      // saved stack pointer's mark only on a suspended fiber's record.
      for (const stack of step.stacks) {
        const drawn = shown.stacks.find((s) => s.role === stack.role);
        for (const slot of stack.slots) {
          const row = drawn.rows.find((r) => r.address === slot.address);
          const name = slot.holds.split(":")[0];
          if (slot.state === "unwritten" || slot.state === "released") {
            check(row.state === slot.state && !row.holds.startsWith(name),
              `${where}: ${stack.role} slot ${slot.offset} (${slot.state}) shows "${row.holds}"`);
          } else {
            check(row.holds === slot.holds,
                  `${where}: ${stack.role} slot ${slot.offset} shows "${row.holds}"`);
          }
        }
        const savedSlot = stack.slots.some((slot) => BigInt(stack.saved) >= BigInt(slot.address) &&
          BigInt(stack.saved) < BigInt(slot.address) + BigInt(slot.size));
        check(drawn.saved === (stack.savedMeaningful && savedSlot ? 1 : 0),
          `${where}: the ${stack.role} fiber's saved stack pointer marked ${drawn.saved} times ` +
          `(${stack.savedMeaningful ? "suspended" : "running: a stale record"})`);
      }
      for (const name of recording.registers) {
        const want = name === sp ? "stack-pointer"
          : recording.calleeSaved.includes(name) ? "preserved"
          : recording.control.includes(name) ? "control" : "other";
        check(shown.kinds[name] === want,
              `${where}: register ${name} shown as ${shown.kinds[name]}, not ${want}`);
      }
      check(shown.slots.length >= 2 * recording.frame.slots.length,
        `${where}: ${shown.slots.length} slots drawn`);

      // The stack pointer's arrow: on the slot it points into, when that slot is drawn.
      const spValue = BigInt(step.stackPointer);
      const spSlots = shown.slots.filter((s) => spValue >= BigInt(s.address)
        && spValue < BigInt(s.address) + BigInt(s.size));
      check(shown.arrows.length === spSlots.length &&
        shown.arrows.every((a) => spSlots.some((s) => s.address === a.address)),
        `${where}: the arrow is on ${JSON.stringify(shown.arrows.map((a) => a.address))}, ` +
        `the stack pointer ${step.stackPointer}`);

      // The exchange: the stack pointer jumps from one stack to the other.
      if (previousShownSp !== null) {
        const jump = BigInt(shown.sp) - BigInt(previousShownSp);
        const recordedJump = BigInt(step.stackPointer) - BigInt(steps[index - 1].stackPointer);
        if (step.step > 0 && (recordedJump > 0x10000n || recordedJump < -0x10000n)) {
          loads++;
          check(jump === recordedJump && shown.sp === step.stackPointer,
            `${where}: at the load the page shows ${shown.sp} (was ${previousShownSp}), ` +
            `recorded ${step.stackPointer}`);
          if (step.switch === 1 && !shot) {
            await page.screenshot({ path: screenshot });
            shot = true;
          }
        }
      }
      previousShownSp = shown.sp;

      // What the last instruction wrote.
      const last = step.last;
      const lastDecoded = last ? steps[index - 1].decoded : null;
      const stackWrite = last && writesStack(lastDecoded, sp);
      if (stackWrite) {
        writesChecked++;
        const access = last.accesses.find((a) => a.kind === "pushed" || a.kind === "stored");
        check(access, `${where}: no write recorded for ${last.instruction}`);
        // The slots the write covers: one for every push or store on x86-64; a store of a
        // register pair (ARM's strd) covers two slots of its frame, s390x's stmg nine.
        const covered = access ? shown.slots.filter((s) =>
          BigInt(access.address) < BigInt(s.address) + BigInt(s.size) &&
          BigInt(s.address) < BigInt(access.address) + BigInt(access.size)) : [];
        check(covered.length >= 1 && (covered.length === 1 || !/^(x86_64|i386)$/.test(processor)),
          `${where}: ${last.instruction} wrote ${access && access.address}, which covers ` +
          `${covered.length} drawn slots`);
        check(shown.written.length === covered.length &&
          shown.written.every((w) => covered.some((c) => c.address === w.address)),
          `${where}: after ${last.instruction} ${shown.written.length} slots marked as written ` +
          `(${shown.written.map((w) => w.address)}), not the ${covered.length} it wrote`);
        if (access && shown.written.length >= 1 && writesAtSp(lastDecoded, sp)) {
          check(shown.written.some((w) => w.sp),
            `${where}: after ${last.instruction} the written slot has no arrow`);
        }
      } else {
        check(shown.written.length === 0
              || (last && last.accesses.some((a) => a.kind === "stored")),
          `${where}: ${shown.written.length} slots marked as written after`
          + ` ${last && last.instruction}`);
      }
    }
    check(loads === recording.switches.length,
      `${loads} stack-pointer loads seen in ${recording.switches.length} switches`);
    check(writesChecked === writesRecorded,
      `${writesChecked} marked writes checked; the recording has ${writesRecorded}`);
    check(shot, "no screenshot taken: no load seen");
    check(errors.length === 0, "errors on the page: " + errors.join("; "));

    // The keyboard and the buttons go back as well as forward.
    await page.keyboard.press("Home");
    check((await page.textContent("#step-number")).includes(`(1 of ${steps.length})`), "Home");
    await page.click("#next");
    check((await page.textContent("#step-number")).includes(`(2 of ${steps.length})`), "Next");
    await page.keyboard.press("ArrowLeft");
    check((await page.textContent("#step-number")).includes(`(1 of ${steps.length})`), "ArrowLeft");
    await checkQuestions(page, recording);
    return `${processor}: ${steps.length} steps shown, ${loads} loads, ` +
      `${writesChecked} marked writes checked, ${LAYOUTS.length * 2} layouts; screenshot` +
      ` ${screenshot}`;
  } finally {
    await browser.close();
  }
}

// The last line says what was checked, and only when every check passed.
main().then((summary) => {
  if (failures.length) {
    console.error(failures.slice(0, 30).join("\n"));
    console.error(`${failures.length} failures`);
    process.exit(1);
  }
  console.log(summary);
}, (error) => {
  console.error(error);
  process.exit(1);
});
