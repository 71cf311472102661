// The page functions of the download window's page commands. A command calls one of
// them by name: this whole text becomes the body of the function passed to
// Runtime.callFunctionOn in the program's isolated world of the document, so nothing
// here turns into a global, the page's own script cannot replace the built-ins used
// here nor see the element marks, and page data and program texts arrive only as
// arguments. Reads are batched (one call gathers what a
// command needs); regular expressions of download programs are matched by the caller,
// never here. Every string that leaves goes through toWellFormed().
//
// Reading values: an absent or non-string value reads as "", a read that throws as
// "[null]".
//
// Element marks (the walks of the commands) are two non-enumerable properties of a
// root (the document or a form): "___ZB" + generation + key (the list of candidates,
// undefined once the walk ran past its end) and that name + "_i" (how many were taken).
// A command peeks at a walk (zbPeek: the candidates from the stored index on, without
// advancing) and commits the element it chose (zbCommit) on the peeked object.

function zbText(v) {
  return typeof v === "string" ? v.toWellFormed() : "";
}

function zbGet(o, name) {
  try {
    return zbText(o[name]);
  } catch (e) {
    return "[null]";
  }
}

function zbAttr(el, name) {
  try {
    var f = el.getAttribute;
    if (typeof f !== "function") return "";
    return zbText(f.call(el, name));
  } catch (e) {
    return "[null]";
  }
}

function zbPlain(el) {
  try {
    var f = window._ZB_getPlainText;
    if (typeof f !== "function") return "[null]";
    return zbText(f.call(window, el));
  } catch (e) {
    return "[null]";
  }
}

// "1" when the element is disabled (its own attribute or a disabled fieldset's), else "".
function zbDisabled(el) {
  try {
    return Element.prototype.matches.call(el, ":disabled") ? "1" : "";
  } catch (e) {
    return "";
  }
}

function zbLowerAscii(s) {
  return String(s).replace(/[A-Z]+/g, function (c) {
    return c.toLowerCase();
  });
}

function zbIsObject(v) {
  return (typeof v === "object" || typeof v === "function") && v !== null;
}

function zbFirstByTag(tag) {
  try {
    var el = document.getElementsByTagName(tag)[0];
    return zbIsObject(el) ? el : null;
  } catch (e) {
    return null;
  }
}

// ---- element marks ----

function zbMarkName(g, key) {
  return "___ZB" + g + (key === "" ? "_" : key);
}

function zbDefine(o, name, value) {
  try {
    Object.defineProperty(o, name, {value: value, writable: true, configurable: true, enumerable: false});
    return true;
  } catch (e) {
    return false;
  }
}

function zbIndex(v) {
  return typeof v === "number" ? v | 0 : 0;
}

// The candidates of a walk: the root's descendants with the tag `key` ("" every
// element).
function zbBuildList(root, key) {
  return root.getElementsByTagName(key === "" ? "*" : key);
}

// The input and button elements whose form owner is `form`, in document order: its
// descendants and the elements joined to it by form="id", not those joined to another
// form (the form's own elements list leaves image inputs out, and a control of the form
// can shadow it by its name).
function zbFormButtons(form) {
  var all = document.querySelectorAll("input, button"), out = [];
  for (var i = 0; i < all.length; i++) {
    if (all[i].form === form) out.push(all[i]);
  }
  return out;
}

// Next mode: advances the walk; the element, or null past the end.
function zbNext(g, key, root) {
  if (!root) root = document;
  var name = zbMarkName(g, key);
  var list = root[name], index = zbIndex(root[name + "_i"]), el = null;
  if (list === undefined || list === null) {
    list = zbBuildList(root, key);
    index = 0;
  }
  if (index < list.length) {
    el = list[index];
    index += 1;
  } else {
    list = undefined;
  }
  zbDefine(root, name, list);
  zbDefine(root, name + "_i", index);
  return zbIsObject(el) ? el : null;
}

// Current mode: the element the last advancing call returned; never writes. A mark
// whose index points past the end of a list that has shrunk since has no element.
function zbCurrent(g, key, root) {
  if (!root) root = document;
  var name = zbMarkName(g, key), list = root[name];
  if (list === undefined || list === null) return null;
  var index = zbIndex(root[name + "_i"]);
  if (index < 1) return null;
  var el = list[index - 1];
  return zbIsObject(el) ? el : null;
}

// The candidates of a walk from its stored index on; an absent list is built (by
// `build` (root) when given, else of the tag `key`) and stored at index 0. Nothing
// advances.
function zbPeek(g, key, root, build) {
  if (!root) root = document;
  var name = zbMarkName(g, key);
  var list = root[name], start = zbIndex(root[name + "_i"]);
  if (list === undefined || list === null) {
    list = build ? build(root) : zbBuildList(root, key);
    start = 0;
    zbDefine(root, name, list);
    zbDefine(root, name + "_i", 0);
  }
  var els = [];
  for (var i = Math.max(start, 0); i < list.length; i++) els.push(list[i]);
  return {root: root, name: name, list: list, start: start, els: els};
}

// Commits a peeked walk: k (an index into els) was taken, or -1: the walk ran out.
function zbCommit(w, k) {
  if (k >= 0) {
    zbDefine(w.root, w.name, w.list);
    zbDefine(w.root, w.name + "_i", Math.max(w.start, 0) + k + 1);
  } else {
    zbDefine(w.root, w.name, undefined);
    zbDefine(w.root, w.name + "_i", Math.max(w.start, 0) + w.els.length);
  }
}

// ---- tables ----

function zbTableColumnCount(t) {
  var rows = t.rows, count = rows.length;
  if (count < 1) return 0;
  var width = [], max = 0;
  for (var r = 0; r < count; r++) width.push(0);
  for (var i = 0; i < count; i++) {
    var cells = rows[i].cells;
    for (var k = 0; k < cells.length; k++) {
      // The last cell of a row counts as one column whatever its colSpan.
      var span = k === cells.length - 1 ? 1 : cells[k].colSpan;
      for (var j = 0; j < cells[k].rowSpan && i + j < count; j++) width[i + j] += span;
      if (width[i] > max) max = width[i];
    }
  }
  return max;
}

// [plain text, html] of a cell by kind: 1 innerHTML, 2 outerHTML, 3 both, else text.
function zbReadCell(el, kind) {
  if (kind === 1) return ["", zbGet(el, "innerHTML")];
  if (kind === 2) return ["", zbGet(el, "outerHTML")];
  if (kind === 3) return [zbPlain(el), zbGet(el, "innerHTML")];
  return [zbPlain(el), ""];
}

// Table limits, as [rows, bytes, bytes of every cell]: the caller checks them again.
function zbTooLarge(rows, columns, limits) {
  if (rows > limits[0]) return "mtr";
  if (rows * columns * limits[2] > limits[1]) return "mtb";
  return null;
}

// The UTF-8 bytes of a well-formed string (the limits count what the table will hold).
function zbUtf8Bytes(s) {
  var n = s.length;
  for (var i = 0; i < s.length; i++) {
    var c = s.charCodeAt(i);
    // Two bytes below U+0800, three above; a surrogate pair's four, two per unit.
    if (c >= 0x80) n += c >= 0x800 && (c < 0xd800 || c > 0xdfff) ? 2 : 1;
  }
  return n;
}

// The bytes a read cell adds to a table.
function zbCellBytes(cell) {
  return zbUtf8Bytes(cell[0]) + zbUtf8Bytes(cell[1]);
}

// The table's grid of R rows and n columns as its cells, each once, with the block of
// positions it covers: {rows: R, columns: n, cells: [[row, column, rows, columns, text,
// html], ...]}. A cell takes the next free position of its row, its spans cut to the
// grid; one with rowSpan 0 covers nothing. "mtr" or "mtb" when the grid passes the
// limits, which count a cell's texts once for every position it covers (the grid holds
// them there), before it is placed.
function zbReadHtmlTable(t, n, kind, limits) {
  var rows = t.rows, count = rows.length, taken = [], out = [];
  var large = zbTooLarge(count, n, limits);
  if (large) return large;
  var bytes = count * n * limits[2];
  for (var r = 0; r < count; r++) {
    var used = [];
    for (var c = 0; c < n; c++) used.push(false);
    taken.push(used);
  }
  for (var i = 0; i < count; i++) {
    var cells = rows[i].cells, col = 0;
    for (var k = 0; k < cells.length && col < n; k++) {
      while (col < n && taken[i][col]) col++;
      if (col >= n) break;
      var cs = Math.min(cells[k].colSpan, n - col), rs = Math.min(cells[k].rowSpan, count - i);
      if (rs > 0) {
        var cell = zbReadCell(cells[k], kind);
        bytes += zbCellBytes(cell) * cs * rs;
        if (bytes > limits[1]) return "mtb";
        for (var x = col; x < col + cs; x++) {
          for (var y = i; y < i + rs; y++) taken[y][x] = true;
        }
        out.push([i, col, rs, cs, cell[0], cell[1]]);
      }
      col += cs;
    }
  }
  return {rows: count, columns: n, cells: out};
}

// GetTable from the page: walks "table" past tables of the wrong shape; null when none
// is left, "mtc" for more than 200 columns, "mtr" or "mtb" past the table limits, else
// the table's cells (zbReadHtmlTable).
function zbGetTable(g, minRows, minColumns, maxColumns, transpose, kind, limits) {
  for (;;) {
    var t = zbNext(g, "table", null);
    if (!t) return null;
    var rows = t.rows.length, columns = zbTableColumnCount(t);
    var R = transpose ? columns : rows, C = transpose ? rows : columns;
    if (R >= minRows && C >= minColumns && (maxColumns === 0 || C <= maxColumns)) {
      if (columns > 200) return "mtc";
      return zbReadHtmlTable(t, columns, kind, limits);
    }
  }
}

function zbFindText(pattern) {
  try {
    return _ZB_MFT(pattern) === true;
  } catch (e) {
    return false;
  }
}

// Moves the text cursor to a table and stands the "table" walk of generation g2 just
// before it: 0; -1 when there is no table that way (nothing reset); -2 when the table
// is not among the document's tables.
function zbMoveTextCursor(direction, g2) {
  var t;
  try {
    t = _ZB_MGT(direction);
  } catch (e) {
    t = null;
  }
  if (!zbIsObject(t)) return -1;
  var list = document.getElementsByTagName("table");
  for (var i = 0; i < list.length; i++) {
    if (list[i] === t) {
      var name = zbMarkName(g2, "table");
      zbDefine(document, name, list);
      zbDefine(document, name + "_i", i);
      return 0;
    }
  }
  return -2;
}

// ---- SelectElement ----

function zbRowList(el, all) {
  return all ? el.getElementsByTagName("*") : el.children;
}

function zbOuterHtmls(list) {
  var out = [];
  for (var i = 0; i < list.length; i++) out.push(zbGet(list[i], "outerHTML"));
  return out;
}

function zbWalkPeek(g, key) {
  return zbPeek(g, key, null);
}

// outerHTML of the peeked candidates [from, from + n).
function zbCandidateHtml(from, n) {
  var out = [];
  for (var i = from; i < this.els.length && i < from + n; i++) out.push(zbGet(this.els[i], "outerHTML"));
  return out;
}

function zbRowsHtml(j, rowAll) {
  return zbOuterHtmls(zbRowList(this.els[j], rowAll));
}

// Per chosen row (indexes into the row list; null: every row) the outerHTML of its
// cell list.
function zbCellsHtml(j, rowAll, rowIndexes, cellAll) {
  var rows = zbRowList(this.els[j], rowAll), out = [];
  var n = rowIndexes === null ? rows.length : rowIndexes.length;
  for (var i = 0; i < n; i++) {
    out.push(zbOuterHtmls(zbRowList(rows[rowIndexes === null ? i : rowIndexes[i]], cellAll)));
  }
  return out;
}

// Reads the element table of candidate j and commits the walk on it; null (nothing
// committed) when it has no rows or no columns, "mtr" or "mtb" (nothing committed) past
// the table limits. rowIndexes null: every element of the row list; cellIndexes null:
// every element of each cell list.
function zbReadElementTable(j, rowAll, rowIndexes, cellAll, cellIndexes, columns, kind, limits) {
  var rowList = zbRowList(this.els[j], rowAll), rows = [];
  if (rowIndexes === null) {
    for (var i = 0; i < rowList.length; i++) rows.push(rowList[i]);
  } else {
    for (var i2 = 0; i2 < rowIndexes.length; i2++) rows.push(rowList[rowIndexes[i2]]);
  }
  if (rows.length === 0) return null;
  var cells = [], widest = 0;
  for (var r = 0; r < rows.length; r++) {
    var list = zbRowList(rows[r], cellAll), chosen = [];
    if (cellIndexes === null) {
      for (var k = 0; k < list.length; k++) chosen.push(list[k]);
    } else {
      for (var k2 = 0; k2 < cellIndexes[r].length; k2++) chosen.push(list[cellIndexes[r][k2]]);
    }
    if (chosen.length > widest) widest = chosen.length;
    cells.push(chosen);
  }
  var C = columns !== 0 ? columns : widest;
  if (C <= 0) return null;
  var large = zbTooLarge(cells.length, C, limits);
  if (large) return large;
  var out = [], bytes = cells.length * C * limits[2];
  for (var r2 = 0; r2 < cells.length; r2++) {
    var row = [];
    for (var c = 0; c < cells[r2].length && c < C; c++) {
      var cell = zbReadCell(cells[r2][c], kind);
      bytes += zbCellBytes(cell);
      if (bytes > limits[1]) return "mtb";
      row.push(cell);
    }
    out.push(row);
  }
  zbCommit(this, j);
  return {columns: C, rows: out};
}

// ---- commits and actions on peeked objects ----

function zbValue() {
  return this.v;
}

function zbPick(j) {
  return this.els[j];
}

function zbCommitWalk(k) {
  zbCommit(this, k);
}

function zbCommitAndClick(k) {
  zbCommit(this, k);
  if (k >= 0) this.els[k].click();
}

// Fires the event at an element (this, or candidate j of this) and then clicks it when asked.
function zbDispatch(j, event, click) {
  var el = j < 0 ? this : this.els[j];
  try {
    el.dispatchEvent(event);  // its outcome is not looked at
  } catch (e) {}
  if (click) el.click();
}

// ---- text and frames ----

// Kinds 0 to 3 of GetText: the text, or null when there is no body or no current element.
function zbGetText(kind) {
  if (kind === 3) {
    var ce = window.__ZB_ce;
    return zbIsObject(ce) ? zbGet(ce, "outerHTML") : null;
  }
  var body = zbFirstByTag("body");
  if (!body) return null;
  return zbGet(body, kind === 0 ? "outerHTML" : kind === 1 ? "innerHTML" : "innerText");
}

function zbSnapshotHtml() {
  var html = zbFirstByTag("html");
  return html ? zbGet(html, "outerHTML") : null;
}

// The frame and iframe elements of the document: [name, src attribute, outerHTML].
function zbFrameElements(withHtml) {
  var list = document.querySelectorAll("frame,iframe"), els = [], v = [];
  for (var i = 0; i < list.length; i++) {
    els.push(list[i]);
    v.push([zbGet(list[i], "name"), zbAttr(list[i], "src"), withHtml ? zbGet(list[i], "outerHTML") : ""]);
  }
  return {els: els, v: v};
}

// ---- forms ----

// A form's address as the browser resolves its action (the action property), read
// through the prototype's getter: a control named "action" does not hide it.
function zbFormAction(form) {
  try {
    return zbText(Object.getOwnPropertyDescriptor(HTMLFormElement.prototype, "action").get.call(form));
  } catch (e) {
    return "[null]";
  }
}

// The addresses of the forms ahead in the "form" walk.
function zbFormsPeek(g) {
  var w = zbPeek(g, "form", null);
  var actions = [];
  for (var i = 0; i < w.els.length; i++) actions.push(zbFormAction(w.els[i]));
  w.v = actions;
  return w;
}

// What SelectForm saw when no form fitted: [name, id, address] of the document's first
// 50 forms, how many forms it has, and the HTTP status of the response the document
// came with (0 when unknown).
function zbFormsSeen() {
  var forms = document.forms, list = [];
  for (var i = 0; i < forms.length && i < 50; i++)
    list.push([zbAttr(forms[i], "name"), zbAttr(forms[i], "id"), zbFormAction(forms[i])]);
  var status = 0;
  try {
    var nav = performance.getEntriesByType("navigation")[0];
    if (nav && typeof nav.responseStatus === "number") status = nav.responseStatus;
  } catch (e) {}
  return {forms: list, count: forms.length, status: status};
}

// Sets a control of the current form, or adds a hidden input made with DOM calls, so
// the name and the value reach the form exactly as given.
function zbAddHiddenInput(g, name, value) {
  var form = zbCurrent(g, "form", null);
  if (!form) return -1;
  for (var i = 0; i < form.length; i++) {
    var c = form[i];
    if (zbAttr(c, "name") === name) {
      c.value = value;
      return 0;
    }
  }
  var input = document.createElement("input");
  input.setAttribute("type", "hidden");
  input.setAttribute("name", name);
  input.setAttribute("value", value);
  form.appendChild(input);
  return 0;
}

// SubmitForm up to its choice: "none" without a current form; the action changed;
// "submitted" after the prototype submit; else the peeked "submit" walk of the form
// (zbFormButtons) with [tag, type (both ASCII lower case), name, id, value, src, alt,
// text content of a button] of each.
function zbSubmitStart(g, action, submitOnly) {
  var form = zbCurrent(g, "form", null);
  if (!form) return "none";
  if (action === ":") form.removeAttribute("action");
  else if (action !== "") form.setAttribute("action", action);
  if (submitOnly) {
    document.createElement("form").submit.call(form);
    return "submitted";
  }
  var w = zbPeek(g, "submit", form, zbFormButtons), v = [];
  for (var i = 0; i < w.els.length; i++) {
    var e = w.els[i], tag = zbLowerAscii(zbGet(e, "tagName"));
    v.push([tag, zbLowerAscii(zbGet(e, "type")), zbGet(e, "name"), zbGet(e, "id"), zbGet(e, "value"),
            zbGet(e, "src"), zbGet(e, "alt"), tag === "button" ? zbGet(e, "textContent") : "",
            zbDisabled(e)]);
  }
  w.v = v;
  return w;
}

// The selects of the current form, or of the document without one: lists, [name
// attribute, id attribute] of each, and options, [[value, text] of each option] of each.
function zbSelectOptions(g) {
  var form = zbCurrent(g, "form", null);
  var selects = (form || document).getElementsByTagName("select"), lists = [], options = [];
  for (var i = 0; i < selects.length; i++) {
    var s = selects[i], list = [];
    for (var k = 0; k < s.length; k++) list.push([zbGet(s[k], "value"), zbGet(s[k], "text")]);
    lists.push([zbAttr(s, "name"), zbAttr(s, "id")]);
    options.push(list);
  }
  return {lists: lists, options: options};
}

function zbFillList(g) {
  var form = zbCurrent(g, "form", null);
  return form ? form.elements : document.querySelectorAll("input, select, textarea");
}

function zbFillPasses(c, name, id) {
  var tag = c.tagName;
  if (tag !== "INPUT" && tag !== "TEXTAREA" && tag !== "SELECT") return false;
  if (name !== "" && zbAttr(c, "name") !== name) return false;
  if (id !== "" && zbAttr(c, "id") !== id) return false;
  return true;
}

// The candidates of FillForm with the outerHTML of those that pass the tag, name and id
// tests (null for the others), for the caller's markup pattern.
function zbFillCandidates(g, name, id) {
  var list = zbFillList(g), els = [], v = [];
  for (var i = 0; i < list.length; i++) {
    els.push(list[i]);
    v.push(zbFillPasses(list[i], name, id) ? zbGet(list[i], "outerHTML") : null);
  }
  return {els: els, v: v};
}

// FillForm. f: the eleven fields (7 to 11 as numbers), after: group 2, mask: per
// candidate whether the markup pattern matched (null without a pattern; the candidates
// are then this.els). Returns the result as JSON text ('{"c":0}', '{"c":-1,"m":"*mo"}'),
// or the control itself when the caller has to fire an event at it or click it.
function zbFillForm(g, f, after, mask) {
  var list = mask ? this.els : zbFillList(g);
  var typed = after === "#sendkeys" || after === "#sendinput";
  var skip = f[9];
  for (var i = 0; i < list.length; i++) {
    var c = list[i];
    if (!zbFillPasses(c, f[0], f[3])) continue;
    if (f[5] !== "" && !(mask && mask[i])) continue;
    if (c.tagName === "SELECT") {
      if (--skip >= 0) continue;
      return zbFillSelect(c, f, after);
    }
    var type = zbLowerAscii(zbAttr(c, "type"));
    if (f[4] !== "" && zbLowerAscii(f[4]) !== type) continue;
    if (type === "checkbox" || type === "radio") {
      if (zbGet(c, "value") !== f[1]) continue;
      if (--skip >= 0) continue;
      if (type === "checkbox") c.checked = !(f[2] === "" || f[2] === "0");
      else c.click();
      return '{"c":0}';
    }
    if (--skip >= 0) continue;
    if (typed) return c;
    c.value = f[1];
    if (zbGet(c, "value") !== f[1]) return '{"c":-1,"m":"v!=t"}';
    return after !== "" ? c : '{"c":0}';
  }
  return '{"c":-1}';
}

function zbFillSelect(s, f, after) {
  var found = false, skip = f[10];
  for (var k = 0; k < s.length; k++) {
    var o = s[k];
    if (f[1] !== "" && zbGet(o, "value") !== f[1]) continue;
    if (f[2] !== "" && zbGet(o, "text") !== f[2]) continue;
    if (--skip >= 0) continue;
    o.selected = f[7] === 0;
    found = true;
    if (f[6] === 0) break;
  }
  if (!found) {
    if (f[8] === 0) return '{"c":-1,"m":"*mo"}';
    var added = document.createElement("option");
    if (!zbIsObject(added)) return '{"c":-1}';
    added.value = f[1];
    added.text = f[2];
    s.add(added);
    added.selected = f[7] === 0;
  }
  return after !== "" ? s : '{"c":0}';
}

// ---- links and clicks ----

// [href attribute, plain text] of every link of the document, flat.
function zbLinks() {
  var links = document.links, out = [];
  for (var i = 0; i < links.length; i++) out.push(zbAttr(links[i], "href"), zbPlain(links[i]));
  return out;
}

// The candidates of ClickElement with their outerHTML; -1 for a scope other than 0 and
// 1, or scope 1 without a current element.
function zbClickCandidates(tag, scope) {
  var root;
  if (scope === 0) {
    root = document;
  } else if (scope === 1) {
    root = window.__ZB_ce;
    if (!zbIsObject(root)) return -1;
  } else {
    return -1;
  }
  var list = root.getElementsByTagName(tag), els = [];
  for (var i = 0; i < list.length; i++) els.push(list[i]);
  return {els: els, v: zbOuterHtmls(els)};
}

function zbClickAct(j, makeCurrent) {
  var el = this.els[j];
  if (makeCurrent) zbDefine(window, "__ZB_ce", el);
  else el.click();
}

// The "A" walk ahead: [innerHTML, href property] of each link.
function zbLinkPeek(g) {
  var w = zbPeek(g, "A", null), v = [];
  for (var i = 0; i < w.els.length; i++) v.push([zbGet(w.els[i], "innerHTML"), zbGet(w.els[i], "href")]);
  w.v = v;
  return w;
}
