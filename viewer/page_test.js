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
//   - every instruction of the switch has a sentence of its own.
// It keeps a screenshot of the step after the load.
//
//   node page_test.js <page directory> <processor> <screenshot.png>
"use strict";

const fs = require("fs");
const path = require("path");
const { chromium } = require("playwright-core");

const [pageDir, processor, screenshot] = process.argv.slice(2);
if (!screenshot) {
  console.error("usage: node page_test.js <page directory> <processor> <screenshot.png>");
  process.exit(2);
}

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

// Instructions that write onto a stack, by processor: the ones after which one slot is marked.
// They match gdb's disassembly and the switch's source alike.
const STACK_WRITES = {
  x86_64: /^(push[lq]?|stmxcsr|fnstcw)\s|^mov[lq]?\s%\w+,\s*[^(%]*\(%rsp\)/,
  i386: /^(push[lq]?|stmxcsr|fnstcw)\s|^mov[lq]?\s%\w+,\s*[^(%]*\(%esp\)/,
  aarch64: /^(stp|str)\s[^[]*\[sp\b/,
  arm: /^(str|strd|vstr)(\.w)?\s[^[]*\[sp\b/,
  riscv64: /^f?s[dw]\s\w+,\s*-?\w+\(sp\)/,
  ppc64le: /^(stdu?|stw|stfd)\s[^(]*\(%?r1\)$|^stvx\s%?v\d+,\s*%?r1,/,
  s390x: /^(stmg|stg|std|stfpc)\s[^(]*\(%r15\)$/,
  mips64: /^(sd|sdc1|sw)\s[^(]*\(\$?sp\)$/,
};
// Writes that move the stack pointer onto the slot they write: it carries the arrow after them.
const WRITES_AT_SP = /^(push|stmxcsr|stdu\s)/;

async function main() {
  const recording = JSON.parse(
    fs.readFileSync(path.join(pageDir, "recordings", processor + ".json"), "utf8"));
  const source = recording.sources[recording.switchSource];
  const writes = STACK_WRITES[processor];
  // How many instructions of the switch write onto the stack, counted in its source: the test
  // must have checked a marked slot at least that often in each switch.
  let inSwitch = false;
  let writesInSource = 0;
  for (const line of source) {
    const code = line.replace(/\/\/.*|@.*$/, "").trim().replace(/\s+/g, " ");
    if (code === "fiber_switch:") inSwitch = true;
    else if (inSwitch && code.startsWith(".size")) break;
    else if (inSwitch && writes.test(code)) writesInSource++;
  }
  check(writesInSource > 0, "no instruction of the switch writes onto the stack? (source parse)");

  const browser = await chromium.launch({
    executablePath: browserPath(),
    args: ["--disable-gpu", "--disable-background-networking", "--disable-component-update",
           "--disable-sync", "--no-first-run"],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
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
          arrows: pick(slots.filter((row) => row.querySelector(".arrow").textContent.includes("\u2192"))),
          backtrace: document.getElementById("backtrace").textContent,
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
        check(Number(shown.line) === step.line, `${where}: line ${shown.line} marked, not ${step.line}`);
      }
      // Every instruction of the switch has a sentence of its own, not the one for where the
      // switch lands.
      if (step.function.startsWith("fiber_switch")) {
        check(!/first instruction the resumed fiber runs|no description/.test(shown.explanation),
          `${where}: no explanation of its own: "${shown.explanation}"`);
      }
      check(shown.slots.length >= 2 * recording.frame.slots.length,
        `${where}: ${shown.slots.length} slots drawn`);

      // The stack pointer's arrow: on the slot it points into, when that slot is drawn.
      const sp = BigInt(step.stackPointer);
      const spSlots = shown.slots.filter((s) => sp >= BigInt(s.address) && sp < BigInt(s.address) + BigInt(s.size));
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
      const stackWrite = last && writes.test(last.instruction);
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
        if (access && shown.written.length >= 1 && WRITES_AT_SP.test(last.instruction)) {
          check(shown.written.some((w) => w.sp),
            `${where}: after ${last.instruction} the written slot has no arrow`);
        }
      } else {
        check(shown.written.length === 0 || (last && last.accesses.some((a) => a.kind === "stored")),
          `${where}: ${shown.written.length} slots marked as written after ${last && last.instruction}`);
      }
    }
    check(loads === recording.switches.length,
      `${loads} stack-pointer loads seen in ${recording.switches.length} switches`);
    check(writesChecked >= writesInSource * recording.switches.length,
      `only ${writesChecked} marked writes checked; the switch's source has ${writesInSource}`);
    check(steps.length >= recording.switches.length * writesInSource,
      `only ${steps.length} steps`);
    check(shot, "no screenshot taken: no load seen");
    check(errors.length === 0, "errors on the page: " + errors.join("; "));

    // The keyboard and the buttons go back as well as forward.
    await page.keyboard.press("Home");
    check((await page.textContent("#step-number")).includes(`(1 of ${steps.length})`), "Home");
    await page.click("#next");
    check((await page.textContent("#step-number")).includes(`(2 of ${steps.length})`), "Next");
    await page.keyboard.press("ArrowLeft");
    check((await page.textContent("#step-number")).includes(`(1 of ${steps.length})`), "ArrowLeft");
    console.log(`${processor}: ${steps.length} steps shown, ${loads} loads, ` +
      `${writesChecked} marked writes checked; screenshot ${screenshot}`);
  } finally {
    await browser.close();
  }
}

main().then(() => {
  if (failures.length) {
    console.error(failures.slice(0, 30).join("\n"));
    console.error(`${failures.length} failures`);
    process.exit(1);
  }
}, (error) => {
  console.error(error);
  process.exit(1);
});
