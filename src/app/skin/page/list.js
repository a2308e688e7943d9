// A list that makes only the rows in view (and a few around them): the contact and history
// lists hold thousands of rows, and a row each would make every redraw and every scroll slow.
// Rows have one fixed height; the caller says how many there are and how to make row i.
"use strict";

V5.VirtualList = class {
  // host: the scrolling element (role list); rowHeight in pixels; makeRow(index) answers
  // an element or null; release(row), when given, lets go of what a row held once it goes;
  // refill(row, index), when given, makes a row on show hold item index instead (false when
  // there is none), so that a new count keeps the rows' elements.
  constructor(host, rowHeight, makeRow, release, refill) {
    this.host = host;
    this.release = release || (() => {});
    this.refill = refill || null;
    this.rowHeight = rowHeight;
    this.makeRow = makeRow;
    this.count = 0;
    this.rows = new Map();  // index -> element on show
    this.spacer = V5.el("div", { cls: "vlist-spacer", "aria-hidden": "true" });
    host.classList.add("vlist");
    // Focusable, so the keys scroll it to rows not made yet.
    host.tabIndex = 0;
    host.append(this.spacer);
    host.addEventListener("scroll", () => this.draw());
  }

  // A new row count; every row is made again (their content may have changed). The new rows
  // are made before the old ones go: what an old row held is then still held when its new
  // row asks for the same item, so the phone keeps that object instead of making it again.
  // With refill, a row on show at an index still on show is filled again in place: a search's
  // answer removed 15 rows and made 15 anew, and the removal alone held the page 5-9 ms
  // before the answer could be drawn. A row holding the focus is made anew all the same, so
  // that a focused "Delete" never comes to name another item.
  reset(count) {
    this.count = count;
    const old = this.rows;
    this.rows = new Map();
    this.spacer.style.height = count * this.rowHeight + "px";
    if (this.host.scrollTop > count * this.rowHeight) this.host.scrollTop = 0;
    if (this.refill) {
      const [first, last] = this.range();
      for (const [index, row] of old) {
        if (index < first || index >= last || row.contains(document.activeElement) || !this.refill(row, index)) continue;
        old.delete(index);
        this.position(row, index);
        this.rows.set(index, row);
      }
    }
    this.draw();
    for (const row of old.values()) this.drop(row);
  }

  // Row index made again, when it is on show.
  update(index) {
    const old = this.rows.get(index);
    if (!old) return;
    const row = this.place(index);
    if (row) old.replaceWith(row); else old.remove();
    this.release(old);
    if (row) this.rows.set(index, row); else this.rows.delete(index);
  }

  place(index) {
    const row = this.makeRow(index);
    if (!row) return null;
    row.classList.add("vlist-row");
    row.setAttribute("role", "listitem");
    row.style.height = this.rowHeight + "px";
    this.position(row, index);
    return row;
  }

  // Where row stands: its place in the list and on the page.
  position(row, index) {
    row.setAttribute("aria-setsize", String(this.count));
    row.setAttribute("aria-posinset", String(index + 1));
    row.style.top = index * this.rowHeight + "px";
  }

  drop(row) {
    row.remove();
    this.release(row);
  }

  // The indexes on show, and a few around them: [first, last).
  range() {
    const height = this.host.clientHeight || 400;
    const spare = 4;
    const first = Math.max(0, Math.floor(this.host.scrollTop / this.rowHeight) - spare);
    const last = Math.min(this.count, Math.ceil((this.host.scrollTop + height) / this.rowHeight) + spare);
    return [first, last];
  }

  draw() {
    const [first, last] = this.range();
    for (const [index, row] of this.rows) {
      // A row holding the focus stays, so a key press is not lost under a redraw.
      if ((index < first || index >= last) && !row.contains(document.activeElement)) {
        this.drop(row);
        this.rows.delete(index);
      }
    }
    for (let i = first; i < last; i++) {
      if (this.rows.has(i)) continue;
      const row = this.place(i);
      if (!row) continue;
      this.rows.set(i, row);
      this.host.append(row);
    }
  }
};
