// The switch viewer: shows a recording of viewer/record.py one step at a time. Every value in a
// recording is a hex string, and stays one: a JavaScript number cannot hold every 64-bit value.
"use strict";

(function () {
  const recordings = window.vlaknaRecordings || {};
  const explanations = window.vlaknaExplanations || {};
  const $ = (id) => document.getElementById(id);
  let recording = null;
  let current = 0;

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

  function explain(instruction) {
    if (!instruction) return "nothing yet: this is where the switch begins.";
    const table = explanations[recording.processor] || [];
    for (const [pattern, text] of table) {
      const match = instruction.match(pattern);
      if (match) {
        return text.replace(/\$(\d)/g, (_, n) => match[Number(n)] || "0");
      }
    }
    return "(no description for this instruction)";
  }

  function populateChoices() {
    const select = $("recording");
    select.replaceChildren();
    const names = Object.keys(recordings);
    for (const name of names) {
      select.append(element("option", { value: name }, name + " (" + recordings[name].architecture + ")"));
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
      button.addEventListener("click", () => show(index));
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
    const line = step.file ? step.line : 0;
    const from = step.file ? Math.max(0, line - 1 - 30) : 0;
    const to = step.file ? Math.min(lines.length, line - 1 + 30) : lines.length;
    for (let i = from; i < to; i++) {
      const text = lines[i];
      const classes = ["line"];
      if (/^\s*\.cfi_/.test(text)) classes.push("cfi");
      if (i === line - 1) classes.push("current");
      pre.append(element("span", { class: classes.join(" "), "data-line": i + 1,
        "aria-current": i === line - 1 ? "location" : null },
        String(i + 1).padStart(4) + "  " + text));
    }
    const currentLine = pre.querySelector(".current");
    if (currentLine) currentLine.scrollIntoView({ block: "center" });
  }

  function renderStacks(step) {
    const sp = big(step.stackPointer);
    const pictures = $("stack-pictures");
    pictures.replaceChildren();
    for (const stack of step.stacks) {
      const role = stack.role === "suspended" ? "suspended by this switch" : "resumed by this switch";
      const saved = big(stack.saved);
      const table = element("table", {});
      table.append(element("thead", {}, element("tr", {},
        element("th", {}, ""), element("th", {}, "offset"), element("th", {}, "value"),
        element("th", {}, "holds"), element("th", {}, "last step"))));
      const body = element("tbody", {});
      const frame = big(stack.frame);
      for (const slot of stack.slots) {
        const address = big(slot.address);
        const end = address + BigInt(slot.size);
        const hasSp = sp >= address && sp < end;
        const isSaved = saved >= address && saved < end;
        const inFrame = slot.offset >= 0 && slot.offset < recording.frame.size;
        const arrows = [];
        if (hasSp) arrows.push("\u2192 " + recording.stackPointer);
        if (isSaved) arrows.push("\u25C0 saved");
        const classes = ["slot"];
        if (inFrame) classes.push("frame");
        if (hasSp) classes.push("sp");
        if (isSaved) classes.push("saved");
        if (slot.access) classes.push("accessed");
        body.append(element("tr", {
          class: classes.join(" "), "data-address": slot.address, "data-size": slot.size,
          "data-access": slot.access, title: slot.address,
        },
        element("td", { class: "arrow" }, ...arrows.flatMap((a, i) => (i ? [element("br"), a] : [a]))),
        element("td", {}, offset(slot.offset)),
        element("td", { class: "value" }, ...slot.words.flatMap((w, i) => (i ? [element("br"), w] : [w]))),
        element("td", { class: "holds", title: slot.holds }, slot.holds),
        element("td", { class: "mark" }, slot.access || "")));
      }
      table.append(body);
      const savedText = saved === 0n ? "none yet (never suspended)" : stack.saved;
      pictures.append(element("div", { class: "stack", "data-fiber": stack.fiber, "data-role": stack.role },
        element("h3", {}, `Fiber ${stack.fiber}: ${role}`),
        element("p", { class: "record" }, recording.fibers[stack.fiber] || "",
          element("br"), `record at ${stack.record}, saved stack pointer `,
          element("code", { class: "saved-value" }, savedText),
          element("br"), `frame of this switch at ${stack.frame} (offset +0)`,
          sp >= frame - 0x10000n && sp < frame + 0x10000n ? " \u2014 the stack pointer is here" : ""),
        table));
    }
    $("stack-pointer").textContent = step.stackPointer;
  }

  function renderRegisters(step) {
    const box = $("registers");
    box.replaceChildren();
    for (const name of recording.registers) {
      const old = step.changed[name];
      box.append(element("div", { class: old !== undefined ? "register changed" : "register", "data-register": name },
        element("span", { class: "name" }, name),
        element("span", { class: "value" }, step.registers[name]),
        old !== undefined ? element("span", { class: "old" }, "changed, was " + old) : ""));
    }
  }

  function show(index) {
    if (!recording) return;
    current = Math.max(0, Math.min(index, recording.steps.length - 1));
    const step = recording.steps[current];
    $("step-number").textContent =
      `switch ${step.switch}, step ${step.step} (${current + 1} of ${recording.steps.length}): ${step.where}`;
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
    renderSource(step);
    $("explain-last").textContent = step.last ? `${step.last.instruction} \u2014 ${explain(step.last.instruction)}` : explain(null);
    $("explain-next").textContent = `${step.instruction} \u2014 ${explain(step.instruction)}`;
    renderStacks(step);
    renderRegisters(step);
    $("backtrace").textContent = step.backtrace.join("\n");
  }

  document.addEventListener("keydown", (event) => {
    if (event.target instanceof HTMLSelectElement || event.altKey || event.ctrlKey || event.metaKey) return;
    const keys = { ArrowRight: current + 1, ArrowLeft: current - 1, Home: 0, End: Infinity };
    if (event.key in keys && recording) {
      event.preventDefault();
      show(Math.min(keys[event.key], recording.steps.length - 1));
    }
  });

  document.addEventListener("DOMContentLoaded", () => {
    $("previous").addEventListener("click", () => show(current - 1));
    $("next").addEventListener("click", () => show(current + 1));
    populateChoices();
  });
})();
