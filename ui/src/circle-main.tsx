// The circle window's own page: React and the circle view only, so the
// desk, the navigation and their code never load in the 64 px window.
import "../styles/tavik.css";
import { CircleBubble } from "./circle";
import { IDENTITY } from "./identity";
import { renderView } from "./render";

export const root = renderView("circle", <CircleBubble name={IDENTITY.name} role={IDENTITY.role} />);
