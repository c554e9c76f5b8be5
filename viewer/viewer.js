// The switch viewer: shows a recording of viewer/record.py one step at a time. Every value in a
// recording is a hex string, and stays one: a JavaScript number cannot hold every 64-bit value.
"use strict";

(function () {
  const recordings = window.vlaknaRecordings || {};
  const explain = window.vlaknaExplain;
  const $ = (id) => document.getElementById(id);
  let recording = null;
  let current = 0;
  const projector = () => document.body.classList.contains("projector");

  function element(tag, attributes, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes || {})) {
      if (value === null || value === undefined || value === false) continue;
      if (name === "class") node.className = value;
      else node.setAttribute(name, value === true ? "" : value);
    }
    for (const child of children) {
      node.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return node;
  }

  // Hex strings compared as numbers, through BigInt.
  const big = (hex) => BigInt(hex);
  const offset = (value) => (value < 0 ? "-" : "+") + Math.abs(value);

  function populateChoices() {
    const select = $("recording");
    select.replaceChildren();
    // A recording made by an older recorder lacks what the page reads: it is offered only to
    // say so.
    const names = Object.keys(recordings).filter((name) => recordings[name].format === 2);
    const old = Object.keys(recordings).filter((name) => !names.includes(name));
    if (old.length) console.warn("recorded by an older viewer, record again: " + old.join(", "));
    for (const name of names) {
      const label = name + " (" + recordings[name].architecture + ")";
      select.append(element("option", { value: name }, label));
    }
    const wanted = new URLSearchParams(location.search).get("recording");
    const chosen = names.includes(wanted) ? wanted : names.includes("x86_64") ? "x86_64" : names[0];
    if (!chosen) {
      $("nothing").hidden = false;
      return;
    }
    select.value = chosen;
    select.addEventListener("change", () => choose(select.value, 0));
    choose(chosen, Number(new URLSearchParams(location.search).get("step")) || 0);
  }

  function choose(name, step) {
    recording = recordings[name];
    $("sp-name").textContent = recording.stackPointer;
    const list = $("steps");
    list.replaceChildren();
    let switchNumber = null;
    recording.steps.forEach((step, index) => {
      if (step.switch !== switchNumber) {
        switchNumber = step.switch;
        const info = recording.switches.find((s) => s.number === switchNumber);
        list.append(element("li", { class: "switch-head" },
          `Switch ${switchNumber}: fiber ${info.suspended} \u2192 fiber ${info.resumed}`));
      }
      const button = element("button", { type: "button", "data-step": index },
        `${step.step}  ${step.instruction.split(" ")[0]}`);
      button.addEventListener("click", () => { cancelQuestion(); show(index); });
      list.append(element("li", {}, button));
    });
    show(Math.min(step, recording.steps.length - 1));
  }

  function renderSource(step) {
    // Without line information (an optimised build without -g) the switch's source is shown
    // with no line marked.
    const file = step.file || recording.switchSource;
    const lines = recording.sources[file] || [];
    $("source-name").textContent = step.file ? `${file}:${step.line}`
      : `${step.where} (no line information in this build)`;
    const pre = $("source");
    pre.replaceChildren();
    // Only the part that matters: the routine around the current line.
    // On a projector, only the lines right around it.
    const line = step.file ? step.line : 0;
    const around = projector() ? 4 : 30;
    const from = step.file ? Math.max(0, line - 1 - around) : 0;
    const to = step.file ? Math.min(lines.length, line + around) : lines.length;
    for (let i = from; i < to; i++) {
      const text = lines[i];
      const classes = ["line"];
      if (/^\s*\.cfi_/.test(text)) classes.push("cfi");
      if (i === line - 1) classes.push("current");
      pre.append(element("span", { class: classes.join(" "), "data-line": i + 1,
        "aria-current": i === line - 1 ? "location" : null },
        String(i + 1).padStart(4) + "  " + text));
    }

  }

  // Scrolls the nearest box around an element that scrolls, and only that box, so that the
  // element is in sight: the page itself stays where the reader left it.
  function reveal(element, where) {
    let box = element.parentElement;
    while (box && box !== document.body && !(box.scrollHeight > box.clientHeight
           && /(auto|scroll)/.test(getComputedStyle(box).overflowY))) {
      box = box.parentElement;
    }
    if (!box || box === document.body) return;
    const inside = element.getBoundingClientRect();
    const outside = box.getBoundingClientRect();
    if (where === "center") {
      box.scrollTop += inside.top - outside.top - (box.clientHeight - inside.height) / 2;
    } else if (inside.top < outside.top) {
      box.scrollTop += inside.top - outside.top;
    } else if (inside.bottom > outside.top + box.clientHeight) {
      box.scrollTop += inside.bottom - outside.top - box.clientHeight;
    }
  }

  // On a projector a stack shows only its frame, and of a tall one the rows around the one the
  // step concerns (the slot it writes or reads, else the one the stack pointer is in), as many
  // as fit in PROJECTOR_LINES lines of text: a slot of two words (a vector register, a 32-bit
  // processor's 8-byte register) takes two.
  const PROJECTOR_LINES = 11;
  function farRows(stack, sp) {
    const rows = stack.slots.map((slot) => {
      const address = big(slot.address);
      const hasSp = sp >= address && sp < address + BigInt(slot.size);
      const inFrame = slot.offset >= 0 && slot.offset < recording.frame.size;
      return { near: inFrame || hasSp || Boolean(slot.access), focus: slot.access ? 2 : hasSp,
               lines: Math.max(1, slot.words.length) };
    });
    const kept = rows.map((row, i) => (row.near ? i : -1)).filter((i) => i >= 0);
    const focus = rows.findIndex((row) => row.focus === 2);
    const middle = focus >= 0 ? focus : Math.max(0, rows.findIndex((row) => row.focus));
    // Grow a window of kept rows from the one the step concerns, a row above and a row below
    // in turn, while it fits.
    let low = Math.max(0, kept.findIndex((i) => i >= middle));
    let high = low;
    let used = kept.length ? rows[kept[low]].lines : 0;
    for (let grew = true; grew;) {
      grew = false;
      for (const step of [1, -1]) {
        const next = step > 0 ? high + 1 : low - 1;
        if (next < 0 || next >= kept.length) continue;
        if (used + rows[kept[next]].lines > PROJECTOR_LINES) continue;
        used += rows[kept[next]].lines;
        if (step > 0) high = next;
        else low = next;
        grew = true;
      }
    }
    const shown = new Set(kept.slice(low, high + 1));
    return rows.map((row, i) => !shown.has(i));
  }

  // What a slot shows: the frame table's name once a save has written it; before that, and
  // once the resumed frame is released, what it holds is left over and is shown as such.
  function slotText(slot) {
    if (slot.state === "unwritten" && slot.holds === "padding") {
      return ["(padding, never written)", "no register is kept here: it holds what was left over"];
    }
    const kept = slot.holds.split(":")[0];
    if (slot.state === "unwritten") {
      return ["not written yet",
              "left over from earlier calls; the switch has yet to save " + kept + " here"];
    }
    if (slot.state === "released") {
      return ["released (was " + kept + ")", "below the stack pointer again: " + slot.holds];
    }
    return [slot.holds, slot.holds];
  }

  function renderStacks(step) {
    const sp = big(step.stackPointer);
    const pictures = $("stack-pictures");
    pictures.replaceChildren();
    const asking = question && question.kind === "slot";
    const byFiber = [...step.stacks].sort((a, b) => a.fiber - b.fiber);
    for (const stack of byFiber) {
      const far = farRows(stack, sp);
      const role = stack.role === "suspended" ? "suspended by this switch"
                                              : "resumed by this switch";
      const saved = big(stack.saved);
      const table = element("table", {});
      table.append(element("thead", {}, element("tr", {},
        element("th", {}, ""), element("th", {}, "offset"), element("th", {}, "value"),
        element("th", {}, "holds"), element("th", { class: "mark" }, "last step"))));
      const body = element("tbody", {});
      const frame = big(stack.frame);
      stack.slots.forEach((slot, index) => {
        const address = big(slot.address);
        const end = address + BigInt(slot.size);
        const hasSp = sp >= address && sp < end;
        // A record's saved stack pointer is marked only while its fiber is suspended: the
        // running fiber's record holds a stale one.
        const isSaved = stack.savedMeaningful && saved >= address && saved < end;
        const inFrame = slot.offset >= 0 && slot.offset < recording.frame.size;
        const arrows = [];
        if (hasSp) arrows.push("\u2192 " + recording.stackPointer);
        if (isSaved) arrows.push("\u25C0 saved");
        const classes = ["slot", "state-" + slot.state];
        if (inFrame) classes.push("frame");
        if (hasSp) classes.push("sp");
        if (isSaved) classes.push("saved");
        if (slot.access) classes.push("accessed");
        if (far[index]) classes.push("far");
        // On a projector, a slot's name without its explanation, which stays in the tooltip.
        const [full, title] = slotText(slot);
        const holds = projector() ? full.split(":")[0] : full;
        body.append(element("tr", {
          class: classes.join(" "), "data-address": slot.address, "data-size": slot.size,
          "data-access": slot.access, "data-state": slot.state, title: slot.address,
          tabindex: asking ? "0" : null,
        },
        element("td", { class: "arrow" },
                ...arrows.flatMap((a, i) => (i ? [element("br"), a] : [a]))),
        element("td", { class: "offset" }, offset(slot.offset)),
        element("td", { class: "value" },
                ...slot.words.flatMap((w, i) => (i ? [element("br"), w] : [w]))),
        element("td", { class: "holds", title }, holds),
        element("td", { class: "mark" }, slot.access || "")));
      });
      table.append(body);
      const savedText = saved === 0n ? "none yet (never suspended)"
        : stack.savedMeaningful ? stack.saved
          : stack.role === "suspended" ? stack.saved + " (stale: not stored yet, the fiber runs)"
            : stack.saved + " (stale: the fiber runs again)";
      const attributes = { class: "stack", "data-fiber": stack.fiber, "data-role": stack.role };
      pictures.append(element("div", attributes,
        element("h3", {}, `Fiber ${stack.fiber}: ${role}`),
        element("p", { class: "record" }, recording.fibers[stack.fiber] || "",
          element("br"), `record at ${stack.record}, saved stack pointer `,
          element("code", { class: "saved-value" }, savedText),
          element("br"), `frame of this switch at ${stack.frame} (offset +0)`,
          sp >= frame - 0x10000n && sp < frame + 0x10000n
            ? " \u2014 the stack pointer is here" : ""),
        table));
    }
    $("stack-pointer").textContent = step.stackPointer;
  }

  // The registers a call preserves and the control registers are marked apart: those are the
  // ones the switch saves for the fiber.
  function renderRegisters(step) {
    const box = $("registers");
    box.replaceChildren();
    // Columns as wide as the widest value (viewer.css).
    const widest = Math.max(...recording.registers.map((name) => step.registers[name].length));
    box.style.setProperty("--register-width", `${widest + 9}ch`);
    $("machine").classList.toggle("wide-registers", widest > 20);
    for (const name of recording.registers) {
      const old = step.changed[name];
      const kind = name === recording.stackPointer ? "stack-pointer"
        : (recording.calleeSaved || []).includes(name) ? "preserved"
          : (recording.control || []).includes(name) ? "control" : "other";
      const classes = ["register", kind];
      if (old !== undefined) classes.push("changed");
      const attributes = { class: classes.join(" "), "data-register": name, "data-kind": kind };
      box.append(element("div", attributes,
        element("span", { class: "name" }, name),
        element("span", { class: "value" }, step.registers[name]),
        old !== undefined ? element("span", { class: "old" }, "was " + old) : ""));
    }
  }

  // What the step concerns, each in sight in the box that scrolls it: once every panel is drawn,
  // for a box's height depends on what the others hold.
  function revealConcerned() {
    const currentLine = $("source").querySelector(".current");
    if (currentLine) reveal(currentLine, "center");
    // The registers first: where they share a box with the stacks, the slot matters more.
    const changed = $("registers").querySelector(".changed");
    if (changed) reveal(changed);
    const pictures = $("stack-pictures");
    const concerned = pictures.querySelector("tr.accessed") || pictures.querySelector("tr.sp");
    if (concerned) reveal(concerned);
  }

  // Asking first: before a step that moves the stack pointer or writes a slot, the page asks
  // where the stack pointer will point, or which slot the instruction writes, and shows the
  // step once answered.
  const MOVES_SP = ["push", "pop", "reserve", "release", "load-stack-pointer", "return",
                    "restore-window"];
  let question = null;

  function questionFor(index) {
    const step = recording.steps[index];
    const next = recording.steps[index + 1];
    if (!next || next.switch !== step.switch) return null;
    const movesStackPointer = MOVES_SP.includes(step.decoded.action)
      || (step.decoded.action === "restore"
          && step.decoded.writes.includes(recording.stackPointer));
    if (movesStackPointer) {
      return { kind: "sp",
               text: `Where will ${recording.stackPointer} point after ${step.instruction}? Type`
                 + " the address, or an offset from the frame of the stack it will be on"
                 + " (+48, -0x10).",
               answer: next.stackPointer };
    }
    const written = next.stacks.flatMap((stack) => stack.slots)
      .filter((slot) => slot.access === "pushed" || slot.access === "stored");
    if (written.length) {
      return { kind: "slot",
               text: `Which slot will ${step.instruction} write? Click its row in the stack`
                 + " pictures, or reach it with Tab and press Enter.",
               answer: written.map((slot) => slot.address) };
    }
    return null;
  }

  function ask(index) {
    question = questionFor(index);
    if (!question) return false;
    question.index = index;
    $("question-text").textContent = question.text;
    $("answer").hidden = question.kind !== "sp";
    $("answer").value = "";
    $("reveal").hidden = false;
    $("verdict").textContent = "";
    $("question").hidden = false;
    document.body.classList.toggle("asking-slot", question.kind === "slot");
    for (const row of $("stack-pictures").querySelectorAll("tr.slot")) {
      if (question.kind === "slot") row.setAttribute("tabindex", "0");
    }
    if (question.kind === "sp") $("answer").focus();
    return true;
  }

  function parseAnswer(text) {
    const value = text.trim().toLowerCase();
    if (/^0x[0-9a-f]+$/.test(value)) return [BigInt(value)];
    const match = value.match(/^([+-])\s*(0x[0-9a-f]+|\d+)$/);
    if (!match) return [];
    const amount = BigInt(match[2]) * (match[1] === "-" ? -1n : 1n);
    return recording.steps[question.index].stacks.map((stack) => big(stack.frame) + amount);
  }

  function answer(given) {
    if (!question) return;
    let right;
    if (question.kind === "sp") {
      right = parseAnswer(given).includes(big(question.answer));
    } else {
      right = question.answer.includes(given);
    }
    const shown = question.kind === "sp" ? question.answer
      : "the slot" + (question.answer.length > 1 ? "s" : "") + " now marked as written";
    // Show without an answer only shows.
    const verdict = given === "" ? "It is " + shown + "."
      : (right ? "Right: " : "Not quite: it is ") + shown + ".";
    const index = question.index;
    question = null;
    document.body.classList.remove("asking-slot");
    $("reveal").hidden = true;
    $("answer").hidden = true;
    show(index + 1);
    $("question-text").textContent = "";
    $("verdict").textContent = verdict;
    $("verdict").dataset.right = given === "" ? "" : right ? "yes" : "no";
    $("question").hidden = false;
  }

  function setProjector() {
    document.body.classList.toggle("projector", $("projector").checked);
    if (recording) show(current);
  }

  function forward() {
    if (!recording) return;
    if ($("ask").checked && !question && ask(current)) return;
    if (question) return;
    show(current + 1);
  }

  function cancelQuestion() {
    question = null;
    document.body.classList.remove("asking-slot");
    $("verdict").textContent = "";
    $("question").hidden = true;
  }

  function show(index) {
    if (!recording) return;
    current = Math.max(0, Math.min(index, recording.steps.length - 1));
    const step = recording.steps[current];
    $("step-number").textContent =
      `switch ${step.switch}, step ${step.step} (${current + 1} of ${recording.steps.length}):`
      + ` ${step.where}`;
    for (const button of $("steps").querySelectorAll("button")) {
      const active = Number(button.dataset.step) === current;
      if (active) {
        button.setAttribute("aria-current", "step");
        button.scrollIntoView({ block: "nearest" });
      } else {
        button.removeAttribute("aria-current");
      }
    }
    $("previous").disabled = current === 0;
    $("next").disabled = current === recording.steps.length - 1;
    if (!question) {
      $("question").hidden = true;
      $("verdict").textContent = "";
    }
    renderSource(step);
    $("explain-last").textContent = step.last
      ? `${step.last.instruction} \u2014 ${explain(recording, current - 1)}`
      : explain(recording, -1);
    $("explain-next").textContent = `${step.instruction} \u2014 ${explain(recording, current)}`;
    renderStacks(step);
    renderRegisters(step);
    $("backtrace").textContent = step.backtrace.join("\n");
    revealConcerned();
  }

  document.addEventListener("keydown", (event) => {
    if (event.target instanceof HTMLSelectElement || event.altKey || event.ctrlKey
        || event.metaKey) return;
    if (event.target instanceof HTMLInputElement && event.target.type === "text") {
      if (event.key === "Enter" && question) answer(event.target.value);
      return;
    }
    const row = event.target instanceof Element && event.target.closest("tr.slot");
    if (row && (event.key === "Enter" || event.key === " ") && question
        && question.kind === "slot") {
      event.preventDefault();
      answer(row.dataset.address);
      return;
    }
    if (event.key === "p" || event.key === "P") {
      $("projector").checked = !$("projector").checked;
      setProjector();
      return;
    }
    if (event.key === "ArrowRight" && recording) {
      event.preventDefault();
      forward();
      return;
    }
    const keys = { ArrowLeft: current - 1, Home: 0, End: Infinity };
    if (event.key in keys && recording) {
      event.preventDefault();
      cancelQuestion();
      show(Math.min(keys[event.key], recording.steps.length - 1));
    }
  });

  document.addEventListener("DOMContentLoaded", () => {
    $("previous").addEventListener("click", () => { cancelQuestion(); show(current - 1); });
    $("next").addEventListener("click", forward);
    $("reveal").addEventListener("click", () =>
      answer(question && question.kind === "sp" ? $("answer").value.trim() : ""));
    $("stack-pictures").addEventListener("click", (event) => {
      const row = event.target.closest("tr.slot");
      if (row && question && question.kind === "slot") answer(row.dataset.address);
    });
    $("ask").addEventListener("change", () => { cancelQuestion(); show(current); });
    $("projector").checked = new URLSearchParams(location.search).get("projector") === "1";
    $("projector").addEventListener("change", setProjector);
    setProjector();
    populateChoices();
  });
})();
